#pragma once
// The state every archive command shares: the data folder, the archive lock that serialises
// every job opening the archive for writing, and the read-only connection of `query`.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "db/sqlite.hpp"

namespace zarvelon::lib {

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

// A mutex without data whose ownership can move from one thread to another (the first-run
// import takes it on the main thread and holds it on its own), and that stays marked broken
// for good once a holder ended abnormally.
class ArchiveLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // Marked by a holder that is ending abnormally; never cleared.
    void poison();
    bool poisoned() const;
    void release();

   private:
    friend class ArchiveLock;
    explicit Guard(ArchiveLock* lock) : lock_(lock) {}
    ArchiveLock* lock_;
  };

  // Waits as long as another guard holds the lock. A broken lock is still handed out:
  // the holder checks poisoned() and lets go again.
  Guard acquire();
  // nullopt when another guard holds it.
  std::optional<Guard> try_acquire();
  bool poisoned() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool poisoned_ = false;
};

// The read-only connection of `query`, empty until the first query that opens it.
// Taken only on the main thread.
struct ReadOnlyStore {
  std::mutex mutex;
  bool poisoned = false;  // set when a query ended abnormally while holding it
  std::optional<db::Connection> connection;
};

struct ArchiveState {
  std::filesystem::path data_dir;
  std::shared_ptr<ArchiveLock> lock;
  std::shared_ptr<ReadOnlyStore> read_only;
};

}  // namespace zarvelon::lib
