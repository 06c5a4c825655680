/*
 * Hands an archive operation and its completion callback to the state's executor; nothing runs on
 * the calling thread.
 */
#include "commands/jobs.hpp"

#include <utility>

namespace zarvelon::commands {

void queue_archive_job(const ArchiveState& state, ArchiveOperation operation,
                       std::move_only_function<void(JobResult)> done) {
  state.executor->run(std::move(operation), std::move(done));
}

}  // namespace zarvelon::commands
