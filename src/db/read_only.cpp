#include "db/read_only.hpp"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "db/archive.hpp"
#include "db/fts_rank.hpp"

namespace zarvelon::db {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int read_only_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
// Virtual-machine instructions between two looks at the clock.
constexpr int progress_interval = 1000;

// Pragmas that only report. FTS5 itself reads data_version to notice other writers.
constexpr std::array<std::string_view, 9> reporting_pragmas = {"table_info",       "table_xinfo",   "table_list",
                                                               "index_list",       "index_info",    "index_xinfo",
                                                               "foreign_key_list", "database_list", "compile_options"};
// Pragmas that report without an argument and change a setting with one.
constexpr std::array<std::string_view, 9> setting_pragmas = {"data_version",   "user_version", "schema_version",
                                                             "application_id", "page_count",   "page_size",
                                                             "freelist_count", "journal_mode", "encoding"};
// fts3_tokenizer takes a tokenizer's address from a bound value, which the page controls;
// load_extension would load code.
constexpr std::array<std::string_view, 2> refused_functions = {"fts3_tokenizer", "load_extension"};

bool names_one_of(const char* name, std::span<const std::string_view> names) {
  if (!name) return false;
  for (std::string_view candidate : names) {
    if (sqlite3_strnicmp(name, candidate.data(), static_cast<int>(candidate.size())) == 0 &&
        name[candidate.size()] == '\0')
      return true;
  }
  return false;
}

int authorize(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return names_one_of(second, refused_functions) ? SQLITE_DENY : SQLITE_OK;
    // Let writes through to the read-only handle, which refuses them with SQLite's own
    // "attempt to write a readonly database". SQLite also asks about these when a
    // virtual table first connects.
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      return SQLITE_OK;
    case SQLITE_PRAGMA:
      if (names_one_of(first, reporting_pragmas)) return SQLITE_OK;
      return second == nullptr && names_one_of(first, setting_pragmas) ? SQLITE_OK : SQLITE_DENY;
    default:  // ATTACH, DETACH, transactions, savepoints, CREATE/DROP/ALTER, ANALYZE, REINDEX
      return SQLITE_DENY;
  }
}

// The time budget of the statement that is running. A virtual table such as FTS5 runs
// statements of its own inside the page's statement; they start while the outer one is
// busy and must not restart its clock.
struct Budget {
  Clock::duration limit;
  Clock::time_point started;
  sqlite3_stmt* outer = nullptr;  // may have been finalized since: compared, never followed blindly
};

bool still_prepared(sqlite3* db, sqlite3_stmt* stmt) {
  for (sqlite3_stmt* each = sqlite3_next_stmt(db, nullptr); each; each = sqlite3_next_stmt(db, each)) {
    if (each == stmt) return true;
  }
  return false;
}

int on_statement_start(unsigned type, void* context, void* statement, void*) {
  if (type != SQLITE_TRACE_STMT) return 0;
  auto* budget = static_cast<Budget*>(context);
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  const bool nested = budget->outer && budget->outer != stmt &&
                      still_prepared(sqlite3_db_handle(stmt), budget->outer) && sqlite3_stmt_busy(budget->outer);
  if (!nested) {
    budget->outer = stmt;
    budget->started = Clock::now();
  }
  return 0;
}

int on_progress(void* context) {
  const auto* budget = static_cast<const Budget*>(context);
  return Clock::now() - budget->started > budget->limit ? 1 : 0;
}

Result lock_down(Connection& conn, std::chrono::milliseconds limit) {
  sqlite3* db = conn.handle();
  int defensive = 0;
  int tokenizer = 1;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &tokenizer) != SQLITE_OK || defensive != 1 ||
      tokenizer != 0)
    return std::unexpected(conn.message());
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);

  auto budget = std::make_shared<Budget>(Budget{limit, Clock::now()});
  if (sqlite3_set_authorizer(db, authorize, nullptr) != SQLITE_OK ||
      sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement_start, budget.get()) != SQLITE_OK)
    return std::unexpected(conn.message());
  sqlite3_progress_handler(db, progress_interval, on_progress, budget.get());
  conn.keep_alive(std::move(budget));
  return {};
}

}  // namespace

std::expected<Connection, std::string> open_read_only(const std::filesystem::path& data_dir,
                                                      std::chrono::milliseconds budget) {
  auto conn = Connection::open(archive_path(data_dir), read_only_flags);
  if (!conn) return std::unexpected(conn.error());
  sqlite3_extended_result_codes(conn->handle(), 1);
  sqlite3_busy_timeout(conn->handle(), busy_timeout_ms);
  if (auto mapped = conn->exec("PRAGMA mmap_size = " + std::to_string(read_only_map_bytes)); !mapped)
    return std::unexpected(mapped.error());
  if (auto ranked = register_fts_rank(*conn); !ranked) return std::unexpected(ranked.error());
  if (auto locked = lock_down(*conn, budget); !locked) return std::unexpected(locked.error());
  return std::move(*conn);
}

}  // namespace zarvelon::db
