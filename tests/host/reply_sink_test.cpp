// The way an answer goes back to the page: on the main loop, and only while the window lives.

#include "host/reply_sink.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zarvelon::host {
namespace {

// A main loop the test turns by hand.
class TestLoop {
 public:
  TestLoop()
      : handle_(base::MainLoop::make([queue = queue_](std::move_only_function<void()> task) {
          const std::lock_guard guard(queue->mutex);
          queue->tasks.push_back(std::move(task));
        })) {}

  const std::shared_ptr<base::MainLoop>& handle() const { return handle_; }
  // Runs what was posted so far, as the loop's thread.
  void turn() {
    std::deque<std::move_only_function<void()>> tasks;
    {
      const std::lock_guard guard(queue_->mutex);
      tasks.swap(queue_->tasks);
    }
    for (auto& task : tasks) task();
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::deque<std::move_only_function<void()>> tasks;
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::shared_ptr<base::MainLoop> handle_;
};

bool off_the_main_thread() { return false; }
bool on_the_main_thread() { return true; }

// A window that records what reaches it, into a list that outlives it.
struct Window {
  std::shared_ptr<std::vector<std::pair<bool, std::string>>> answers =
      std::make_shared<std::vector<std::pair<bool, std::string>>>();

  commands::Reply reply(const TestLoop& loop, bool (*thread)()) {
    return commands::Reply(reply_sink(loop.handle(), thread, [answers = answers](bool ok, const std::string& payload) {
      answers->emplace_back(ok, payload);
    }));
  }
};

TEST(ReplySink, AnAnswerFromAnotherThreadIsDeliveredOnTheLoop) {
  TestLoop loop;
  Window window;
  commands::Reply reply = window.reply(loop, &off_the_main_thread);
  std::thread([reply = std::move(reply)]() mutable { reply.resolve("[1]"); }).join();
  EXPECT_TRUE(window.answers->empty());
  loop.turn();
  EXPECT_EQ(*window.answers, (std::vector<std::pair<bool, std::string>>{{true, "[1]"}}));
}

TEST(ReplySink, AnAnswerOnTheMainThreadIsDeliveredAtOnce) {
  TestLoop loop;
  Window window;
  window.reply(loop, &on_the_main_thread).reject("no");
  EXPECT_EQ(*window.answers, (std::vector<std::pair<bool, std::string>>{{false, "no"}}));
}

TEST(ReplySink, AReplyThatOutlivesTheWindowReachesNothing) {
  TestLoop loop;
  auto window = std::make_unique<Window>();
  const auto answers = window->answers;
  commands::Reply late = window->reply(loop, &off_the_main_thread);
  commands::Reply posted = window->reply(loop, &off_the_main_thread);
  commands::Reply on_main = window->reply(loop, &on_the_main_thread);
  // One answer is on its way to the loop when the window goes.
  std::thread([&posted] { posted.resolve("1"); }).join();
  loop.handle()->mark_dead();
  window.reset();
  std::thread([&late] { late.resolve("2"); }).join();
  on_main.resolve("3");
  loop.turn();
  EXPECT_TRUE(answers->empty());
}

TEST(ReplySink, AReplyDroppedUnansweredRejectsItsCall) {
  TestLoop loop;
  Window window;
  {
    commands::Reply dropped = window.reply(loop, &on_the_main_thread);
    commands::Reply moved = std::move(dropped);
    EXPECT_TRUE(dropped.answered());
  }
  EXPECT_EQ(*window.answers,
            (std::vector<std::pair<bool, std::string>>{{false, std::string(commands::unanswered_text)}}));
}

}  // namespace
}  // namespace zarvelon::host
