#pragma once
// The one way an archive command reaches the database: a job queued at the archive executor
// that opens a fresh connection, runs one operation and closes it again.

#include <functional>

#include "commands/archive_state.hpp"
#include "commands/runtime.hpp"

namespace zarvelon::commands {

// Queues `operation` at the state's executor and returns at once; nothing of `state` is held
// after the call. `done` receives the result on the executor's thread: the operation's value
// or failure text, "poisoned lock: another task failed inside" once a job has broken the
// executor, or the job's fault. An operation that throws breaks the executor for good.
void queue_archive_job(const ArchiveState& state, ArchiveOperation operation,
                       std::move_only_function<void(JobResult)> done);

}  // namespace zarvelon::commands
