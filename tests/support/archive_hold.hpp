#pragma once
// Holds the archive executor as a long job would: jobs queued meanwhile wait until the hold
// is released (or forever, for a hold that is never released).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "commands/archive_executor.hpp"

namespace zarvelon::testing {

class ArchiveHold {
 public:
  // Returns once the hold runs: every job queued before it has ended.
  explicit ArchiveHold(commands::ArchiveExecutor& executor) : state_(std::make_shared<State>()) {
    (void)executor.run_work(
        [state = state_]() -> commands::JobResult {
          std::unique_lock guard(state->mutex);
          state->running = true;
          state->changed.notify_all();
          state->changed.wait(guard, [&] { return state->released; });
          return std::string("null");
        },
        [](commands::JobResult) {});
    std::unique_lock guard(state_->mutex);
    state_->changed.wait(guard, [&] { return state_->running; });
  }
  ~ArchiveHold() {
    {
      const std::lock_guard guard(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }
  ArchiveHold(const ArchiveHold&) = delete;
  ArchiveHold& operator=(const ArchiveHold&) = delete;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zarvelon::testing
