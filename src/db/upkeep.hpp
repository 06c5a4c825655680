#pragma once
// Keeps the data folder the size of what the archive holds. SQLite leaves its write-ahead log
// at the size of the largest transaction until the last connection closes, which the window's
// process never does, and never gives back the pages that removals free. So, once a job is done
// and no other waits: a file that is mostly free is compacted, and a log that grew past its
// usual size is copied into the file and cut to nothing.
//
// Nothing here waits long for anyone: another connection's lock is waited for a moment and the
// work is then put off (a post to the site holds a write transaction across its request, and is
// never held up or broken by it); readers are never held, as SQLite's write-ahead log lets them
// read on. Every step is one of SQLite's own transactions or checkpoints, so a process killed or
// a disk that fills up in the middle loses nothing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "db/sqlite.hpp"

namespace zarvelon::db {

// A log larger than this is cut back after a job. SQLite's own checkpoints keep the log near
// 1000 pages (4 MB) while transactions are small, so only a large write leaves more.
inline constexpr std::int64_t log_keep_bytes = std::int64_t{4} << 20;
// The file is compacted once at least half of it is free and the free part is at least this
// large; below it the file stays within a few megabytes of what it holds.
inline constexpr std::int64_t compaction_min_free_bytes = std::int64_t{4} << 20;
// How long a step waits for another connection's lock before it is put off.
inline constexpr std::chrono::milliseconds upkeep_lock_wait{1000};

// The archive file's pages, as SQLite counts them.
struct FileUse {
  std::int64_t page_size = 0;
  std::int64_t pages = 0;
  std::int64_t free_pages = 0;

  std::int64_t used_bytes() const { return (pages - free_pages) * page_size; }
  std::int64_t free_bytes() const { return free_pages * page_size; }
};

std::expected<FileUse, std::string> file_use(Connection& conn);

// Whether the file is worth compacting: at least half of it free, and at least
// compaction_min_free_bytes of it.
bool mostly_free(const FileUse& use);

// The size of the connection's write-ahead log file in bytes; 0 when there is none.
std::int64_t log_file_bytes(Connection& conn);

enum class Step { not_needed, done, put_off };

// Rebuilds the full-text index from the rows it keeps (FTS5 keeps a deleted article's terms in
// its index, marked deleted, until its segments merge), then rewrites the file without its free
// pages (VACUUM). The rewrite goes through the log, which grows to about the size of what the
// file holds, and through a temporary copy of the same size in SQLite's temporary folder; the
// file itself shrinks once the log is copied back (cut_log). Put off when another connection
// holds the write lock past upkeep_lock_wait or the connection's stop check asks for it: nothing
// of the step then stays.
std::expected<Step, std::string> compact_archive(Connection& conn);

// Copies the log into the file and cuts it to nothing. Put off when another connection writes,
// or a reader still reads a part of the log, past upkeep_lock_wait: the log is then copied as far
// as it can be and keeps its size.
std::expected<Step, std::string> cut_log(Connection& conn);

struct UpkeepOptions {
  bool may_compact = true;
  // Asked before each step and while a statement runs: true stops the upkeep, and a step under
  // way is put off, for a job that waits.
  std::function<bool()> stop = [] { return false; };
};

struct Upkeep {
  Step compaction = Step::not_needed;
  Step log = Step::not_needed;
};

// After a job: compacts a file that is mostly free when its file system has room for the
// rewrite (twice what the file holds; else the compaction is put off), then cuts the log when it
// is larger than log_keep_bytes or the file was just compacted. The stop check is on the
// connection while it runs. A failure of either step is its text; the log is cut even after the
// compaction failed, as a failed rewrite leaves its pages in the log.
std::expected<Upkeep, std::string> tidy_archive(Connection& conn, UpkeepOptions options = {});

}  // namespace zarvelon::db
