#pragma once
// The one way an archive command reaches the database: a job on the blocking pool that takes
// the archive lock, opens a fresh connection, runs one operation and lets both go again.

#include <functional>

#include "db/sqlite.hpp"
#include "lib/archive_state.hpp"
#include "lib/runtime.hpp"

namespace zarvelon::lib {

// One operation on an open archive: its value as compact JSON text, or its failure text.
using ArchiveOperation = std::move_only_function<JobResult(db::Connection&)>;

// Copies the folder and a handle on the lock out of `state` (nothing of it is held after
// the call), then on the blocking pool: waits for the lock; a broken lock ends the job with
// "poisoned lock: another task failed inside"; opens the archive, runs `operation`, closes
// the connection and releases the lock. `done` receives the result on the job's thread. An
// operation that throws marks the lock broken for good and ends the job as a fault.
void run_blocking(TaskRuntime& runtime, const ArchiveState& state, ArchiveOperation operation,
                  std::move_only_function<void(JobResult)> done);

}  // namespace zarvelon::lib
