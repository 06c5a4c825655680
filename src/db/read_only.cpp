#include "db/read_only.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "db/archive.hpp"
#include "db/fts_rank.hpp"
#include "db/mapped_reads.hpp"
#include "db/query.hpp"

namespace zarvelon::db {
namespace {

constexpr int read_only_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// Pragmas that only report. FTS5 itself reads data_version to notice other writers.
constexpr std::array<std::string_view, 9> reporting_pragmas = {"table_info",       "table_xinfo",   "table_list",
                                                               "index_list",       "index_info",    "index_xinfo",
                                                               "foreign_key_list", "database_list", "compile_options"};
// Pragmas that report without an argument and change a setting with one.
constexpr std::array<std::string_view, 9> setting_pragmas = {"data_version",   "user_version", "schema_version",
                                                             "application_id", "page_count",   "page_size",
                                                             "freelist_count", "journal_mode", "encoding"};
// What SQLite may spend on one statement of the page, where its time budget cannot look:
// preparing runs no virtual-machine step, so a long statement (a CASE of 200,000 arms
// took minutes) is refused by its length. The page's statements are a few kilobytes at
// most (the longest holds one ? per id of a list), and an IN list of 40,000 ids fits.
constexpr int max_statement_bytes = 128 << 10;
// LIKE and GLOB match a text in one step whose cost grows with the text times the
// pattern: a 50,000-byte pattern over a 2 MB body took minutes, 1000 bytes keeps it to a
// few seconds. The page matches with full-text search and never sends a pattern this long.
constexpr int max_like_pattern_bytes = 1000;
// Any one text or blob, and so any row SQLite reads or a function builds: nothing larger
// could be handed back within run_query's result limit, and SQLite's own 1 GB is more
// than the window should hold for one value.
constexpr int max_value_bytes = static_cast<int>(default_result_limit);

// fts3_tokenizer takes a tokenizer's address from a bound value, which the page controls;
// load_extension would load code.
constexpr std::array<std::string_view, 2> refused_functions = {"fts3_tokenizer", "load_extension"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// SQLite's own names are matched without regard to ASCII case, as SQLite matches them.
bool names_one_of(const char* name, std::span<const std::string_view> names) {
  if (!name) return false;
  const std::string_view given(name);
  return std::ranges::any_of(names, [&](std::string_view candidate) {
    return std::ranges::equal(given, candidate, {}, ascii_lower, ascii_lower);
  });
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

Result lock_down(Connection& conn, std::chrono::milliseconds limit) {
  if (auto defensive = conn.configure(SQLITE_DBCONFIG_DEFENSIVE, true); !defensive) return defensive;
  if (auto tokenizer = conn.configure(SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, false); !tokenizer) return tokenizer;
  conn.set_limit(SQLITE_LIMIT_ATTACHED, 0);
  conn.set_limit(SQLITE_LIMIT_SQL_LENGTH, max_statement_bytes);
  conn.set_limit(SQLITE_LIMIT_LIKE_PATTERN_LENGTH, max_like_pattern_bytes);
  conn.set_limit(SQLITE_LIMIT_LENGTH, max_value_bytes);
  if (auto authorized = conn.set_authorizer(authorize); !authorized) return authorized;
  return conn.limit_statement_time(limit);
}

}  // namespace

std::expected<Connection, std::string> open_read_only(const std::filesystem::path& data_dir,
                                                      std::chrono::milliseconds budget) {
  guard_mapped_reads();
  auto conn = connect_to_archive(data_dir, read_only_flags);
  if (!conn) return std::unexpected(conn.error());
  if (auto mapped = conn->execute_statement("PRAGMA mmap_size = " + std::to_string(read_only_map_bytes)); !mapped)
    return std::unexpected(mapped.error());
  if (auto ranked = register_fts_rank(*conn); !ranked) return std::unexpected(ranked.error());
  if (auto locked = lock_down(*conn, budget); !locked) return std::unexpected(locked.error());
  return std::move(*conn);
}

}  // namespace zarvelon::db
