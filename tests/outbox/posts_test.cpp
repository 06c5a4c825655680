// Posts in flight and the end of the process. Posting stops for the whole process, so each case
// runs in a child process of its own.

#include "outbox/posts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace zarvelon::outbox {
namespace {

using namespace std::chrono_literals;

TEST(Posts, StoppingWaitsForWhatIsInFlightAndRefusesNewPosts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> ended{false};
        std::optional<InFlight> post = start_post();
        std::thread post_ends([&, in_flight = std::move(*post), sending = hold_sending()]() mutable {
          std::this_thread::sleep_for(200ms);
          ended = true;
          // the post and the sending end with the thread's function, after this
        });
        post_ends.detach();
        const bool idle = stop_posting(60s);
        const bool refused = !start_post();
        std::exit(idle && ended && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The waiter wakes when the last thing in flight ends, not when its limit runs out: a wake-up that
// got lost would hold a closed window's process for the whole limit.
TEST(Posts, StoppingEndsAsSoonAsTheLastThingInFlightEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int round = 0; round < 20; ++round) {
          std::optional<InFlight> post = start_post();
          if (!post) std::exit(2);
          std::thread([in_flight = std::move(*post), round]() mutable {
            const InFlight ending = std::move(in_flight);
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
          }).detach();
        }
        std::thread([sending = hold_sending()] { std::this_thread::sleep_for(100ms); }).detach();
        const auto started = std::chrono::steady_clock::now();
        const bool idle = stop_posting(60s);
        std::exit(idle && std::chrono::steady_clock::now() - started < 10s ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Posts, APostThatOutlastsTheLimitIsLeftRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::optional<InFlight> post = start_post();
        std::exit(post && !stop_posting(100ms) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zarvelon::outbox
