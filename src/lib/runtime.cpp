#include "lib/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zarvelon::lib {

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

// One job on its way through the pool. Dropped before it ran, it answers as cancelled.
class PendingJob {
 public:
  PendingJob(std::move_only_function<JobResult()> job, std::move_only_function<void(JobResult)> done)
      : number_(next_job_number.fetch_add(1)), job_(std::move(job)), done_(std::move(done)) {}
  PendingJob(PendingJob&& other) noexcept
      : number_(other.number_), job_(std::exchange(other.job_, nullptr)), done_(std::exchange(other.done_, nullptr)) {}
  PendingJob& operator=(PendingJob&&) = delete;
  PendingJob(const PendingJob&) = delete;
  PendingJob& operator=(const PendingJob&) = delete;
  ~PendingJob() {
    if (done_) std::exchange(done_, nullptr)(std::unexpected(job_cancelled_text(number_)));
  }

  void run() {
    JobResult result = run_guarded();
    job_ = nullptr;  // the inputs go before the caller hears of the result
    std::exchange(done_, nullptr)(std::move(result));
  }

 private:
  JobResult run_guarded() {
    try {
      return job_();
    } catch (const std::exception& fault) {
      return std::unexpected(job_ended_abnormally_text(number_, fault.what()));
    } catch (...) {
      return std::unexpected(job_ended_abnormally_text(number_));
    }
  }

  std::uint64_t number_;
  std::move_only_function<JobResult()> job_;
  std::move_only_function<void(JobResult)> done_;
};

}  // namespace

void TaskRuntime::spawn_blocking(std::move_only_function<JobResult()> job,
                                 std::move_only_function<void(JobResult)> done) {
  blocking_.post([pending = PendingJob(std::move(job), std::move(done))]() mutable { pending.run(); });
}

}  // namespace zarvelon::lib
