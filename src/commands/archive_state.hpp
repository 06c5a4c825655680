#pragma once
// The state every archive command shares: the data folder, the archive executor that runs
// every job opening the archive, one after the other, and the read-only connection of `query`.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/archive_executor.hpp"
#include "db/sqlite.hpp"

namespace zarvelon::commands {

// The read-only connection of `query`, empty until the first query that opens it.
// Taken only on the main thread.
struct ReadOnlyStore {
  std::mutex mutex;
  bool poisoned = false;  // set when a query ended abnormally while holding it
  std::optional<db::Connection> connection;
};

struct ArchiveState {
  std::filesystem::path data_dir;
  std::shared_ptr<ArchiveExecutor> executor;
  std::shared_ptr<ReadOnlyStore> read_only;
};

}  // namespace zarvelon::commands
