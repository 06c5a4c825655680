#pragma once
// The archive executor: the one queue through which every job that opens the archive runs.
// Jobs run one after the other, in the order they came, on the executor's one thread, so no
// two ever have the archive open at once; a job waiting its turn is an entry in the queue and
// holds no thread. The queue is the archive's lock: a job that ends abnormally breaks it for
// good, and every later job ends with "poisoned lock: another task failed inside".
//
// When the queue runs empty after a job, the executor keeps the archive small on its own thread
// (db/upkeep.hpp): it compacts a file that is mostly free and cuts back a log that a large write
// left. A job queued meanwhile stops that work and runs at once; it is taken up again after the
// next job. A compaction that fails, other than for a job or another connection's lock, is not
// tried again while the process runs.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/runtime.hpp"
#include "db/sqlite.hpp"

namespace zarvelon::commands {

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

// One operation on an open archive: its value as compact JSON text, or its failure text.
using ArchiveOperation = std::move_only_function<JobResult(db::Connection&)>;

class ArchiveExecutor {
 public:
  explicit ArchiveExecutor(std::filesystem::path data_dir);
  // The thread runs on until the jobs already queued have ended, as a job handed over is
  // never taken back; then it ends.
  ~ArchiveExecutor();
  ArchiveExecutor(const ArchiveExecutor&) = delete;
  ArchiveExecutor& operator=(const ArchiveExecutor&) = delete;

  // Queues a job that opens the archive, runs `operation`, and closes the connection before the
  // next job starts. `done` receives the result on the executor's thread.
  void run(ArchiveOperation operation, std::move_only_function<void(JobResult)> done);
  // Queues work that opens the archive itself (the first-run import). The system's text when
  // the executor's thread cannot be started; the work is then dropped without an answer.
  std::expected<void, std::string> run_work(std::move_only_function<JobResult()> work,
                                            std::move_only_function<void(JobResult)> done);

  // Once the window has closed: when no job is queued or running, copies the archive's log into
  // the file and cuts it to nothing (a running upkeep is stopped for it), waiting at most `limit`
  // for that. False when it was not done: a job was there, or it did not end in time.
  bool cut_log_when_idle(std::chrono::steady_clock::duration limit);

  // Whether a job is queued or running, or the upkeep after one is due or running.
  bool busy() const;
  bool broken() const;

  struct State;

 private:
  std::expected<void, std::string> queue(Job job);

  std::shared_ptr<State> state_;
};

}  // namespace zarvelon::commands
