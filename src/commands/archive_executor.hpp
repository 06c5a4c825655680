#pragma once
// The archive executor: the one queue through which every job that opens the archive runs.
// Jobs run one after the other, in the order they came, on the executor's one thread, so no
// two ever have the archive open at once; a job waiting its turn is an entry in the queue and
// holds no thread. The queue is the archive's lock: a job that ends abnormally breaks it for
// good, and every later job ends with "poisoned lock: another task failed inside".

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

  // Whether a job is queued or running.
  bool busy() const;
  bool broken() const;

  struct State;

 private:
  std::expected<void, std::string> queue(Job job);

  std::filesystem::path data_dir_;
  std::shared_ptr<State> state_;
};

}  // namespace zarvelon::commands
