#include "commands/archive_executor.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "db/archive.hpp"

namespace zarvelon::commands {

struct ArchiveExecutor::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  bool thread_started = false;
  bool running = false;
  bool broken = false;
  bool stopping = false;
};

namespace {

// The executor's thread: takes the jobs in order; a job that faults breaks the queue. Once the
// executor is gone it ends the jobs already queued, as they were handed over, and then itself.
void serve(const std::shared_ptr<ArchiveExecutor::State>& state) {
  std::unique_lock guard(state->mutex);
  while (true) {
    state->wake.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
    if (state->queue.empty()) return;
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    const bool broken = state->broken;
    state->running = true;
    guard.unlock();
    bool faulted = false;
    if (broken)
      job.answer(std::unexpected(std::string(poisoned_lock_text)));
    else
      faulted = job.run();
    guard.lock();
    state->running = false;
    if (faulted) state->broken = true;
  }
}

}  // namespace

ArchiveExecutor::ArchiveExecutor(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)), state_(std::make_shared<State>()) {}

ArchiveExecutor::~ArchiveExecutor() {
  {
    const std::lock_guard guard(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void ArchiveExecutor::run(ArchiveOperation operation, std::move_only_function<void(JobResult)> done) {
  Job job(
      [data_dir = data_dir_, operation = std::move(operation)]() mutable -> JobResult {
        // The connection closes at the end of this job, before the next one starts.
        auto conn = db::open_archive(data_dir);
        if (!conn) return std::unexpected(conn.error());
        // A long job gives way once the program ends, so that the executor reaches a sending behind it.
        conn->give_way_when_ending();
        return operation(*conn);
      },
      std::move(done));
  // Without a thread the job cannot run; it has answered with the reason.
  (void)queue(std::move(job));
}

std::expected<void, std::string> ArchiveExecutor::run_work(std::move_only_function<JobResult()> work,
                                                           std::move_only_function<void(JobResult)> done) {
  return queue(Job(std::move(work), std::move(done)));
}

std::expected<void, std::string> ArchiveExecutor::queue(Job job) {
  std::unique_lock guard(state_->mutex);
  if (!state_->thread_started) {
    try {
      // The thread owns a share of the state, so the executor may go while a job still runs.
      std::thread([state = state_] { serve(state); }).detach();
    } catch (const std::system_error& fault) {
      guard.unlock();
      std::string text = std::string("cannot start the archive's thread: ") + fault.what();
      job.answer(std::unexpected(text));
      return std::unexpected(std::move(text));
    }
    state_->thread_started = true;
  }
  state_->queue.push_back(std::move(job));
  guard.unlock();
  state_->wake.notify_one();
  return {};
}

bool ArchiveExecutor::busy() const {
  const std::lock_guard guard(state_->mutex);
  return state_->running || !state_->queue.empty();
}

bool ArchiveExecutor::broken() const {
  const std::lock_guard guard(state_->mutex);
  return state_->broken;
}

}  // namespace zarvelon::commands
