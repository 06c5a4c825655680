#include "commands/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zarvelon::commands {

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void serve(const std::shared_ptr<ThreadPool::State>& state) {
  std::unique_lock guard(state->mutex);
  while (true) {
    ++state->idle;
    state->wake.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
    --state->idle;
    if (state->stopping) return;
    std::move_only_function<void()> work = std::move(state->queue.front());
    state->queue.pop_front();
    guard.unlock();
    try {
      work();
    } catch (...) {
      // Work answers its own faults; whatever still escapes must not end the thread.
    }
    work = nullptr;  // whatever it holds goes before the lock is taken again
    guard.lock();
  }
}

}  // namespace

ThreadPool::ThreadPool(std::size_t max_threads) : state_(std::make_shared<State>()), max_threads_(max_threads) {}

ThreadPool::~ThreadPool() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    const std::lock_guard guard(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
  // `dropped` goes here, outside the lock: dropping a job answers its caller.
}

void ThreadPool::post(std::move_only_function<void()> work) {
  bool start_thread = false;
  {
    const std::lock_guard guard(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(work));
    if (state_->queue.size() > state_->idle && state_->threads < max_threads_) {
      ++state_->threads;
      start_thread = true;
    }
  }
  if (!start_thread) {
    state_->wake.notify_one();
    return;
  }
  try {
    // The thread owns a share of the state, so the pool may go while it still runs.
    std::thread([state = state_] { serve(state); }).detach();
  } catch (const std::system_error&) {
    run_without_thread();
  }
}

bool ThreadPool::busy() const {
  const std::lock_guard guard(state_->mutex);
  return !state_->queue.empty() || state_->idle < state_->threads;
}

// The system refused a thread. Queued work waits for a thread the pool has; with none at
// all, it runs on the caller's thread rather than never.
void ThreadPool::run_without_thread() {
  {
    const std::lock_guard guard(state_->mutex);
    --state_->threads;
  }
  while (true) {
    std::move_only_function<void()> work;
    {
      const std::lock_guard guard(state_->mutex);
      if (state_->threads > 0 || state_->queue.empty()) return;
      work = std::move(state_->queue.front());
      state_->queue.pop_front();
    }
    try {
      work();
    } catch (...) {
      // As on a pool thread: work answers its own faults.
    }
  }
}

std::string job_cancelled_text(std::uint64_t job) { return "job " + std::to_string(job) + " was cancelled"; }

std::string job_ended_abnormally_text(std::uint64_t job) { return "job " + std::to_string(job) + " ended abnormally"; }

std::string job_ended_abnormally_text(std::uint64_t job, std::string_view message) {
  return "job " + std::to_string(job) + " ended abnormally with the message \"" + std::string(message) + "\"";
}

namespace {

std::atomic<std::uint64_t> next_job_number{1};

}  // namespace

Job::Job(std::move_only_function<JobResult()> work, std::move_only_function<void(JobResult)> done)
    : number_(next_job_number.fetch_add(1)), work_(std::move(work)), done_(std::move(done)) {}

Job::Job(Job&& other) noexcept
    : number_(other.number_), work_(std::exchange(other.work_, nullptr)), done_(std::exchange(other.done_, nullptr)) {}

Job::~Job() { answer(std::unexpected(job_cancelled_text(number_))); }

void Job::answer(JobResult result) {
  work_ = nullptr;  // the inputs go before the caller hears of the result
  if (auto done = std::exchange(done_, nullptr)) done(std::move(result));
}

bool Job::run() {
  JobResult result;
  bool faulted = true;
  try {
    result = work_();
    faulted = false;
  } catch (const std::exception& fault) {
    result = std::unexpected(job_ended_abnormally_text(number_, fault.what()));
  } catch (...) {
    result = std::unexpected(job_ended_abnormally_text(number_));
  }
  answer(std::move(result));
  return faulted;
}

void TaskRuntime::spawn_blocking(std::move_only_function<JobResult()> job,
                                 std::move_only_function<void(JobResult)> done) {
  blocking_.post([pending = Job(std::move(job), std::move(done))]() mutable { pending.run(); });
}

}  // namespace zarvelon::commands
