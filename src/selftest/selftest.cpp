#include "selftest/selftest.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <system_error>

#include "selftest/checks.hpp"

namespace zarvelon::selftest {
namespace {

// The words are in the archive's search form (no points, final letters as ordinary ones),
// the form the page's search builds its MATCH expressions in.
constexpr std::string_view fts5_setup_sql =
    "CREATE VIRTUAL TABLE t USING fts5(title, body, tokenize = 'unicode61 remove_diacritics 0');"
    "INSERT INTO t VALUES ('בגדר חזקה דמעיקרא נגד חזקת הגופ', 'איתא בגמ כתובות יב עב ויש לעיינ');"
    "INSERT INTO t VALUES ('ספק ספיקא', 'חזקה דמעיקרא חזקה דמעיקרא בבא מציעא כא');"
    "INSERT INTO t VALUES ('מיגו', 'אינו עניינ לכאנ');";
constexpr std::string_view fts5_count_sql =
    R"sql(SELECT count(*) FROM t WHERE t MATCH '"חזקה" AND (כתובות* OR בכתובות*)')sql";
constexpr std::string_view fts5_rank_sql =
    "SELECT rowid, bm25(t, 4.0, 1.0) FROM t WHERE t MATCH 'דמעיקרא' ORDER BY bm25(t, 4.0, 1.0)";
constexpr std::string_view scratch_sql = "CREATE TABLE IF NOT EXISTS x(v); INSERT INTO x VALUES ('שלום');";
constexpr std::string_view memory_database = ":memory:";

// The build's operating system and processor, named as the installers name them.
#if defined(_WIN32)
#define ZARVELON_TARGET_OS "windows"
#elif defined(__APPLE__)
#define ZARVELON_TARGET_OS "macos"
#elif defined(__linux__)
#define ZARVELON_TARGET_OS "linux"
#else
#error "unknown target operating system"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define ZARVELON_TARGET_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define ZARVELON_TARGET_ARCH "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define ZARVELON_TARGET_ARCH "x86"
#else
#error "unknown target architecture"
#endif
constexpr std::string_view target = ZARVELON_TARGET_OS "-" ZARVELON_TARGET_ARCH;

using Outcome = std::expected<std::string, std::string>;

Check make_check(std::string_view name, Outcome outcome) {
  if (outcome) return Check{std::string(name), true, std::move(*outcome)};
  return Check{std::string(name), false, std::move(outcome.error())};
}

std::expected<std::int64_t, std::string> count_matches(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, fts5_count_sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->column_int64(0) : 0;
}

// Each hit as "<rowid>:<bm25 with six decimals>", joined by blanks, in ranking order.
Outcome ranking(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, fts5_rank_sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::string out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    char hit[64];
    std::snprintf(hit, sizeof hit, "%lld:%.6f", static_cast<long long>(stmt->column_int64(0)), stmt->column_double(1));
    if (!out.empty()) out += ' ';
    out += hit;
  }
  return out;
}

Outcome fts5_outcome(db::Connection& conn) {
  if (auto setup = conn.execute_batch(fts5_setup_sql); !setup) return std::unexpected(setup.error());
  auto count = count_matches(conn);
  if (!count) return std::unexpected(count.error());
  // The ranking runs before the count is judged, so its own failure is the one reported.
  auto ranks = ranking(conn);
  if (!ranks) return ranks;
  if (*count != 1) return std::unexpected(std::string(found_prefix) + std::to_string(*count));
  return std::string(ranking_prefix) + *ranks;
}

Outcome data_folder_outcome(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(ec.message());
  // SQLite's no-follow flag refuses a link anywhere in the path, so the folder's own links
  // (a linked home, say) are resolved first and only the scratch name is left to it.
  const std::filesystem::path folder = std::filesystem::canonical(data_dir, ec);
  if (ec) return std::unexpected(ec.message());
  const std::filesystem::path scratch = folder / scratch_file_name;
  {
    // A link planted at the scratch name is refused rather than followed.
    auto conn =
        db::Connection::open(scratch.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW);
    if (!conn) return std::unexpected(conn.error());
    if (auto wrote = conn->execute_batch(scratch_sql); !wrote) return std::unexpected(wrote.error());
  }
  std::filesystem::remove(scratch, ec);
  if (ec) return std::unexpected(ec.message());
  return data_dir.string();
}

}  // namespace

std::string_view build_target() { return target; }

Check fts5_check(db::Connection& conn) { return make_check(fts5_name, fts5_outcome(conn)); }

Check data_folder_check(const std::filesystem::path& data_dir) {
  return make_check(data_folder_name, data_folder_outcome(data_dir));
}

std::vector<Check> run_selftest(const std::expected<std::filesystem::path, std::string>& data_dir) {
  std::vector<Check> checks;
  checks.push_back(make_check(build_target_name, std::string(build_target())));
  {
    auto memory = db::Connection::open(std::string(memory_database), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (memory) {
      checks.push_back(make_check(sqlite_name, std::string(db::sqlite_version())));
      checks.push_back(fts5_check(*memory));
    } else {
      checks.push_back(make_check(sqlite_name, std::unexpected(memory.error())));
    }
  }
  checks.push_back(data_dir ? data_folder_check(*data_dir)
                            : make_check(data_folder_name, std::unexpected(data_dir.error())));
  return checks;
}

bool all_passed(const std::vector<Check>& checks) {
  for (const Check& check : checks)
    if (!check.ok) return false;
  return true;
}

nlohmann::ordered_json to_json(const std::vector<Check>& checks) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Check& check : checks)
    out.push_back(nlohmann::ordered_json{{"name", check.name}, {"ok", check.ok}, {"detail", check.detail}});
  return out;
}

}  // namespace zarvelon::selftest
