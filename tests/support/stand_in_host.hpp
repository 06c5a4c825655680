#pragma once
// A window host without a window, for the application's tests: it records the events the
// application emits and the exit it asks for, runs posted tasks when the test says so, and
// answers the folders the test chose. ReplyProbe is a page call whose answer a test awaits.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/host.hpp"

namespace zarvelon::testing {

inline constexpr std::chrono::seconds answer_timeout{60};

class StandInHost : public lib::Host {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  std::expected<std::filesystem::path, std::string> data_dir = std::unexpected(std::string("no data folder"));
  std::expected<std::filesystem::path, std::string> resources = std::unexpected(std::string("no resource folder"));

  void post_to_main(std::function<void()> task) override {
    const std::lock_guard guard(mutex_);
    posted_.push_back(std::move(task));
  }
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

  // Runs what was posted so far, on the calling thread (the test's "main thread").
  void run_posted() {
    std::deque<std::function<void()>> tasks;
    {
      const std::lock_guard guard(mutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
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
  std::deque<std::function<void()>> posted_;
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

  lib::Reply reply() {
    return lib::Reply([state = state_](bool ok, std::string payload) {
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
