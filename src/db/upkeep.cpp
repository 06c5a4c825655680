#include "db/upkeep.hpp"

#include <sys/statvfs.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "db/archive.hpp"

namespace zarvelon::db {
namespace {

constexpr std::string_view file_use_sql =
    "SELECT page_size, page_count, freelist_count FROM pragma_page_size, pragma_page_count, pragma_freelist_count";
constexpr std::string_view main_file_sql = "SELECT file FROM pragma_database_list WHERE name = 'main'";
constexpr std::string_view fulltext_table_sql =
    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'articles_fts'";
constexpr std::string_view rebuild_fulltext_sql = "INSERT INTO articles_fts (articles_fts) VALUES ('rebuild')";
constexpr std::string_view vacuum_sql = "VACUUM";
// The copy takes no lock that writers wait for; the cut then needs the write lock and every
// reader out of the log, but only for as long as it takes to cut the file.
constexpr std::string_view copy_log_sql = "PRAGMA wal_checkpoint(PASSIVE)";
constexpr std::string_view cut_log_sql = "PRAGMA wal_checkpoint(TRUNCATE)";
constexpr std::string_view log_suffix = "-wal";

// The upkeep's short wait for other connections' locks, for as long as it lives.
class ShortWait {
 public:
  explicit ShortWait(Connection& conn) : conn_(conn) { conn_.set_busy_timeout(upkeep_lock_wait); }
  ~ShortWait() { conn_.set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms)); }
  ShortWait(const ShortWait&) = delete;
  ShortWait& operator=(const ShortWait&) = delete;

 private:
  Connection& conn_;
};

// Removes the connection's stop check when it goes.
class StopCheck {
 public:
  explicit StopCheck(Connection& conn) : conn_(conn) {}
  ~StopCheck() { conn_.stop_when(nullptr); }
  StopCheck(const StopCheck&) = delete;
  StopCheck& operator=(const StopCheck&) = delete;

 private:
  Connection& conn_;
};

// Whether the last failure on the connection was another connection's lock or the stop check.
bool put_off_by(const Connection& conn) {
  const int code = conn.primary_error_code();
  return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_INTERRUPT;
}

// A failed step: put off when another connection held a lock or the stop check interrupted it;
// any other failure is its text.
std::expected<Step, std::string> put_off_or_failed(const Connection& conn, std::string text) {
  if (put_off_by(conn)) return Step::put_off;
  return std::unexpected(std::move(text));
}

std::expected<std::int64_t, std::string> integer_of(Connection& conn, std::string_view sql) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->column_int64(0) : 0;
}

// The main database's file; empty for one in memory.
std::string main_file(Connection& conn) {
  auto stmt = Statement::prepare(conn, main_file_sql);
  if (!stmt) return {};
  auto row = stmt->step();
  return row && *row ? stmt->column_text(0) : std::string();
}

// Whether the file system of the archive has room for a rewrite of what the file holds: its
// log and its temporary copy, counted as if both were written there.
bool has_room_to_compact(Connection& conn, const FileUse& use) {
  const std::string file = main_file(conn);
  if (file.empty()) return true;
  struct statvfs disk {};
  if (::statvfs(std::filesystem::path(file).parent_path().c_str(), &disk) != 0) return true;
  const auto available = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
  return available >= 2 * use.used_bytes();
}

}  // namespace

std::expected<FileUse, std::string> file_use(Connection& conn) {
  auto stmt = Statement::prepare(conn, file_use_sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return FileUse{};
  return FileUse{stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2)};
}

bool mostly_free(const FileUse& use) {
  return use.free_bytes() >= compaction_min_free_bytes && 2 * use.free_pages >= use.pages;
}

std::int64_t log_file_bytes(Connection& conn) {
  const std::string file = main_file(conn);
  if (file.empty()) return 0;
  std::error_code error;
  const auto bytes = std::filesystem::file_size(file + std::string(log_suffix), error);
  return error ? 0 : static_cast<std::int64_t>(bytes);
}

std::expected<Step, std::string> compact_archive(Connection& conn) {
  const ShortWait wait(conn);
  auto fulltext = integer_of(conn, fulltext_table_sql);
  if (!fulltext) return put_off_or_failed(conn, fulltext.error());
  if (*fulltext != 0) {
    if (auto rebuilt = conn.execute_statement(rebuild_fulltext_sql); !rebuilt)
      return put_off_or_failed(conn, rebuilt.error());
  }
  if (auto vacuumed = conn.execute_statement(vacuum_sql); !vacuumed) return put_off_or_failed(conn, vacuumed.error());
  return Step::done;
}

std::expected<Step, std::string> cut_log(Connection& conn) {
  const ShortWait wait(conn);
  if (auto copied = conn.execute_statement(copy_log_sql); !copied) return put_off_or_failed(conn, copied.error());
  // Its first column is 1 when a writer or a reader kept the log from being cut.
  auto busy = integer_of(conn, cut_log_sql);
  if (!busy) return put_off_or_failed(conn, busy.error());
  return *busy == 0 ? Step::done : Step::put_off;
}

std::expected<Upkeep, std::string> tidy_archive(Connection& conn, UpkeepOptions options) {
  conn.stop_when(options.stop);
  const StopCheck removed_at_the_end(conn);
  Upkeep done;
  std::optional<std::string> failure;
  if (options.may_compact && !options.stop()) {
    // On a new connection this first statement also reads the schema, which the stop check
    // may interrupt as well.
    auto use = file_use(conn);
    if (!use) {
      if (put_off_by(conn))
        done.compaction = Step::put_off;
      else
        failure = use.error();
    } else if (mostly_free(*use)) {
      if (!has_room_to_compact(conn, *use)) {
        done.compaction = Step::put_off;
      } else if (auto compacted = compact_archive(conn)) {
        done.compaction = *compacted;
      } else {
        failure = compacted.error();
      }
    }
  }
  // A compaction, done or not, leaves its pages in the log: the file shrinks only when they
  // have been copied back, and a failed one leaves them there for nothing.
  const bool cut_due = done.compaction == Step::done || failure || log_file_bytes(conn) > log_keep_bytes;
  if (cut_due && !options.stop()) {
    auto cut = cut_log(conn);
    if (!cut && !failure) failure = cut.error();
    if (cut) done.log = *cut;
  }
  if (failure) return std::unexpected(std::move(*failure));
  return done;
}

}  // namespace zarvelon::db
