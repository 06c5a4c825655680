#include "lib/jobs.hpp"

#include <utility>

#include "db/archive.hpp"

namespace zarvelon::lib {

void run_blocking(TaskRuntime& runtime, const ArchiveState& state, ArchiveOperation operation,
                  std::move_only_function<void(JobResult)> done) {
  auto job = [data_dir = state.data_dir, lock = state.lock, operation = std::move(operation)]() mutable -> JobResult {
    ArchiveLock::Guard guard = lock->acquire();
    if (guard.poisoned()) return std::unexpected(std::string(poisoned_lock_text));
    try {
      // The connection closes at the end of this block, before the guard releases the lock.
      auto conn = db::open_archive(data_dir);
      if (!conn) return std::unexpected(conn.error());
      return operation(*conn);
    } catch (...) {
      guard.poison();
      throw;
    }
  };
  runtime.spawn_blocking(std::move(job), std::move(done));
}

}  // namespace zarvelon::lib
