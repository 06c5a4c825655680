#include "commands/archive_executor.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "db/archive.hpp"
#include "db/upkeep.hpp"

namespace zarvelon::commands {

struct ArchiveExecutor::State {
  explicit State(std::filesystem::path folder) : data_dir(std::move(folder)) {}

  const std::filesystem::path data_dir;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  // Read by the upkeep while it works, without the mutex: a job waits for it to stop.
  std::atomic<bool> job_queued{false};
  bool thread_started = false;
  bool running = false;     // a job
  bool keeping_up = false;  // the upkeep
  bool broken = false;
  bool stopping = false;
  bool upkeep_due = false;
  bool compaction_failed = false;  // only the executor's thread reads and writes it
};

namespace {

// The upkeep's own connection: the archive exists by now, and a folder removed meanwhile must
// not be made again.
constexpr int upkeep_open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

void keep_archive_small(ArchiveExecutor::State& state) {
  auto conn = db::connect_to_archive(state.data_dir, upkeep_open_flags);
  if (!conn) return;
  auto kept = db::tidy_archive(
      *conn, {.may_compact = !state.compaction_failed, .stop = [&state] { return state.job_queued.load(); }});
  if (!kept) state.compaction_failed = true;
}

// The executor's thread: takes the jobs in order; a job that faults breaks the queue. Between
// jobs, once none waits, it keeps the archive small. Once the executor is gone it ends the jobs
// already queued, as they were handed over, and then itself.
void serve(const std::shared_ptr<ArchiveExecutor::State>& state) {
  std::unique_lock guard(state->mutex);
  while (true) {
    state->wake.wait(guard, [&] { return state->stopping || !state->queue.empty() || state->upkeep_due; });
    if (state->queue.empty()) {
      if (state->stopping) return;
      state->upkeep_due = false;
      state->keeping_up = true;
      guard.unlock();
      try {
        keep_archive_small(*state);
      } catch (...) {
        // Only memory can run out here; the archive is as SQLite left it.
      }
      guard.lock();
      state->keeping_up = false;
      continue;
    }
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    state->job_queued = !state->queue.empty();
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
    state->upkeep_due = !state->broken;
  }
}

}  // namespace

ArchiveExecutor::ArchiveExecutor(std::filesystem::path data_dir)
    : state_(std::make_shared<State>(std::move(data_dir))) {}

ArchiveExecutor::~ArchiveExecutor() {
  {
    const std::lock_guard guard(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void ArchiveExecutor::run(ArchiveOperation operation, std::move_only_function<void(JobResult)> done) {
  Job job(
      [data_dir = state_->data_dir, operation = std::move(operation)]() mutable -> JobResult {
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
  state_->job_queued = true;
  guard.unlock();
  state_->wake.notify_one();
  return {};
}

bool ArchiveExecutor::cut_log_when_idle(std::chrono::steady_clock::duration limit) {
  {
    const std::lock_guard guard(state_->mutex);
    if (!state_->queue.empty() || state_->running || state_->broken) return false;
  }
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<bool> cut;
  };
  auto outcome = std::make_shared<Outcome>();
  auto queued = queue(Job(
      [data_dir = state_->data_dir]() -> JobResult {
        auto conn = db::connect_to_archive(data_dir, upkeep_open_flags);
        if (!conn) return std::unexpected(conn.error());
        auto cut = db::cut_log(*conn);
        if (!cut) return std::unexpected(cut.error());
        return std::string(*cut == db::Step::done ? "true" : "false");
      },
      [outcome](JobResult result) {
        {
          const std::lock_guard guard(outcome->mutex);
          outcome->cut = result && *result == "true";
        }
        outcome->ended.notify_all();
      }));
  if (!queued) return false;
  std::unique_lock guard(outcome->mutex);
  outcome->ended.wait_for(guard, limit, [&] { return outcome->cut.has_value(); });
  return outcome->cut.value_or(false);
}

bool ArchiveExecutor::busy() const {
  const std::lock_guard guard(state_->mutex);
  return state_->running || state_->keeping_up || state_->upkeep_due || !state_->queue.empty();
}

bool ArchiveExecutor::broken() const {
  const std::lock_guard guard(state_->mutex);
  return state_->broken;
}

}  // namespace zarvelon::commands
