// Where the commands run: the three inline ones on the caller's thread, before invoke
// returns; the others elsewhere, leaving the caller free at once.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "config/log.hpp"
#include "support/app_fixture.hpp"

namespace zarvelon::commands {
namespace {

using Json = nlohmann::json;

// The fixture records which thread ran a command's reply, for comparison with the test's own
// thread.
class Threads : public testing::AppTest {
 protected:
  // The thread that answered `name`, waiting for the answer.
  std::thread::id answering_thread(const std::string& name, const Json& args, bool& answered_before_return) {
    // The reply may run on another thread, so thread is written and read only under this mutex.
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::thread::id> thread;
    // The reply stores its running thread's id under the lock and wakes the waiter below.
    EXPECT_TRUE(app.invoke(CommandMessage{name, args, Reply([&](bool, std::string) {
                                            const std::lock_guard guard(mutex);
                                            thread = std::this_thread::get_id();
                                            done.notify_all();
                                          })}));
    std::unique_lock guard(mutex);
    // Read before any wait: an inline command's reply already ran inside invoke, so thread is set
    // here; the test looks at this flag only for inline commands.
    answered_before_return = thread.has_value();
    // The wait is bounded by answer_timeout; if no reply comes, the default id is returned and the
    // EXPECT_NE in the test fails.
    done.wait_for(guard, testing::answer_timeout, [&] { return thread.has_value(); });
    return thread.value_or(std::thread::id());
  }
};

TEST_F(Threads, InlineCommandsAnswerOnTheCallersThreadAndTasksElsewhere) {
  struct ThreadCase {
    const char* name;
    Json args;
    bool inline_command;
  };
  for (const ThreadCase& c :
       {ThreadCase{"query", {{"sql", "SELECT 1"}, {"params", Json::array()}}, true},
        ThreadCase{"selftest", Json::object(), true}, ThreadCase{"windows_check_for_updates", Json::object(), true},
        ThreadCase{"remove", {{"ids", Json::array()}}, false},
        ThreadCase{"set_wanted", {{"kind", "x"}, {"value", "y"}, {"on", true}}, false},
        ThreadCase{"site_search", {{"q", 1}}, false}}) {
    SCOPED_TRACE(c.name);
    bool answered_before_return = false;
    const std::thread::id thread = answering_thread(c.name, c.args, answered_before_return);
    EXPECT_NE(thread, std::thread::id());
    // Inline commands answer on the test's own thread, the others on any thread but that one.
    EXPECT_EQ(thread == std::this_thread::get_id(), c.inline_command);
    if (c.inline_command) {
      EXPECT_TRUE(answered_before_return);
    }
  }
}

TEST(Log, ReportsReachOnlyAnInstalledSink) {
  // Sent while no sink is set by this test, so it must not reach the sink installed next.
  config::log::warn(config::log::lib_target, "nobody hears this");
  std::vector<std::string> heard;
  // set_sink hands back the sink it replaces, which is restored below so later tests log as
  // before.
  config::log::Sink previous =
      config::log::set_sink([&](config::log::Level level, std::string_view target, std::string_view message) {
        EXPECT_EQ(level, config::log::Level::warning);
        heard.push_back(std::string(target) + " " + std::string(message));
      });
  config::log::warn(config::log::winsparkle_target, "one");
  config::log::set_sink(std::move(previous));
  config::log::warn(config::log::lib_target, "after");
  // Only the warning sent while the sink was installed is heard, as the target's text, a space,
  // then the message.
  EXPECT_EQ(heard, std::vector<std::string>{"zarvelon_lib::winsparkle one"});
}

}  // namespace
}  // namespace zarvelon::commands
