#pragma once
// A window host without a window, for the application's tests: it records the events the
// application emits and the exit it asks for, and answers the folders the test chose. It has
// no loop of its own: a task posted to its main-loop handle runs at once on the posting
// thread, until the stand-in goes (or the test marks the handle dead). ReplyProbe is a page
// call whose answer a test awaits.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/main_loop.hpp"
#include "commands/host.hpp"

namespace zarvelon::testing {

inline constexpr std::chrono::seconds answer_timeout{60};

class StandInHost : public commands::Host {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  std::expected<std::filesystem::path, std::string> data_dir = std::unexpected(std::string("no data folder"));
  std::expected<std::filesystem::path, std::string> resources = std::unexpected(std::string("no resource folder"));

  StandInHost() = default;
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;
  ~StandInHost() override { main_loop_->mark_dead(); }

  std::shared_ptr<base::MainLoop> main_loop() override { return main_loop_; }
  void emit(std::string_view event, std::string_view payload_json) override {
    {
      const std::lock_guard guard(mutex_);
      events_.push_back({std::string(event), std::string(payload_json)});
    }
    changed_.notify_all();
  }
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir; }
  std::expected<std::filesystem::path, std::string> resource_dir() const override { return resources; }
  void exit(int code) override {
    {
      const std::lock_guard guard(mutex_);
      exit_code_ = code;
    }
    changed_.notify_all();
  }

  std::vector<Event> events() const {
    const std::lock_guard guard(mutex_);
    return events_;
  }
  bool wait_for_event(std::string_view name, std::chrono::milliseconds timeout = answer_timeout) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, timeout, [&] {
      for (const Event& event : events_)
        if (event.name == name) return true;
      return false;
    });
  }
  std::optional<int> exit_code() const {
    const std::lock_guard guard(mutex_);
    return exit_code_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<base::MainLoop> main_loop_ =
      base::MainLoop::make([](std::move_only_function<void()> task) { task(); });
  std::vector<Event> events_;
  std::optional<int> exit_code_;
};

// One call of the page: make a Reply with reply(), hand it over, then await the answer.
class ReplyProbe {
 public:
  struct Answer {
    bool ok = false;
    std::string payload;
  };

  ReplyProbe() : state_(std::make_shared<State>()) {}

  commands::Reply reply() {
    return commands::Reply([state = state_](bool ok, std::string payload) {
      {
        const std::lock_guard guard(state->mutex);
        state->answer = Answer{ok, std::move(payload)};
      }
      state->answered.notify_all();
    });
  }

  // The answer, or a test failure and an empty answer when none comes in time.
  Answer wait(std::chrono::milliseconds timeout = answer_timeout) const {
    std::unique_lock guard(state_->mutex);
    if (!state_->answered.wait_for(guard, timeout, [&] { return state_->answer.has_value(); })) {
      ADD_FAILURE() << "the call was not answered";
      return {};
    }
    return *state_->answer;
  }
  // Without failing: whether an answer came within `timeout`.
  bool answered_within(std::chrono::milliseconds timeout) const {
    std::unique_lock guard(state_->mutex);
    return state_->answered.wait_for(guard, timeout, [&] { return state_->answer.has_value(); });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Answer> answer;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zarvelon::testing
