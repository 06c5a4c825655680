/*
 * Tests the read-only connection that the `query` command opens on an archive. The fixture fills a
 * small archive through a writing connection and closes it, then opens the read-only connection
 * with a time budget. rows_text runs each statement through run_query and turns either the rows or
 * the error into one string, so every check is a text comparison. The tests cover the reads the
 * page sends, statements the authorizer refuses, seeing another connection's commits, the
 * per-statement time budget and the limits that bound what it cannot stop, and a file damaged
 * under a memory-mapped connection.
 */
#include "db/read_only.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/archive.hpp"
#include "db/query.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::db {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::exec_ok;
using testing::TempDir;

// The fixture holds three articles, with only the first tied to an institution and only the first
// having body_html, plus references for the first two. The full-text table is filled from the
// index columns, with meta and body joined by a newline and a NULL body read as empty text.
constexpr std::string_view articles_sql = R"sql(
INSERT INTO institutions (id, name) VALUES (1, 'ישיבת הכותל');
INSERT INTO articles (id, title, institution_id, masechta, daf_sort, topics, updated_at, published_at,
                      index_title, index_meta, index_body, body_html)
VALUES (1, 'חזקה דמעיקרא', 1, 'ketubot', 26, '["חזקה","ממון"]', '2024-01-01', '2024-01-01',
        'חזקה דמעיקרא', 'כתובות יב', 'חזקה דמעיקרא בכתבות יב ובבא מציעא', '<p>x</p>'),
       (2, 'מיגו', NULL, 'bava-metzia', 42, '["מיגו"]', '2024-01-02', '2024-01-02',
        'מיגו', 'בבא מציעא כא', 'מיגו להוציא והחזקה', NULL),
       (3, 'ברכות', NULL, 'berakhot', 4, '[]', '2024-01-03', '2024-01-03', 'ברכות', '', 'ברכה', NULL);
INSERT INTO refs (article_id, ref, source_text, is_main, position)
VALUES (1, 'Ketubot 12b', 'כתובות יב:', 1, 0), (2, 'Bava Metzia 21a', 'בבא מציעא כא.', 1, 0);
INSERT INTO articles_fts (rowid, title, body, article_id)
SELECT id, index_title, index_meta || char(10) || coalesce(index_body, ''), id FROM articles;
)sql";

// An archive filled and closed the way the `query` command finds it, then the read-only
// connection on it.
class ReadOnlyTest : public ::testing::Test {
 protected:
  // The inner block closes the writer before the reader opens, so the reader finds the archive the
  // way a finished job leaves it.
  void SetUp() override {
    {
      auto writer = open_archive(tmp_.path());
      ASSERT_TRUE(writer) << writer.error();
      exec_ok(*writer, std::string(articles_sql));
    }
    open_reader(default_query_budget);
  }

  // The old reader is dropped first, so only one read-only connection is ever open. Tests call
  // this again to swap in a shorter budget. If opening fails, the ASSERT returns and reader_ stays
  // empty.
  void open_reader(std::chrono::milliseconds budget) {
    reader_.reset();
    auto reader = open_read_only(tmp_.path(), budget);
    ASSERT_TRUE(reader) << reader.error();
    reader_.emplace(std::move(*reader));
  }

  // Opens a second, writing connection on the same archive, for tests that commit while the reader
  // stays open.
  Connection writer() {
    auto conn = open_archive(tmp_.path());
    EXPECT_TRUE(conn) << conn.error();
    return std::move(*conn);
  }

  // nlohmann::json orders object keys, which is why `count(*) AS n, count(body_html) AS d` dumps
  // as {"d":1,"n":3}.
  std::string rows_text(std::string_view sql, std::vector<Json> params = {}) {
    auto rows = run_query(*reader_, sql, params);
    return rows ? rows->dump() : "error: " + rows.error();
  }

  TempDir tmp_;
  // This is optional so that open_reader can drop the connection and build it again.
  std::optional<Connection> reader_;
};

// The open fails with SQLite's own message and leaves no archive file in the empty directory.
TEST(OpenReadOnly, NeverCreatesTheArchive) {
  TempDir tmp;
  auto conn = open_read_only(tmp.path());
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(tmp / "archive.sqlite"));
}

// Each case pairs a statement with its parameters and the exact JSON text expected. For example,
// the json_each list [1,3,9] counts 2 because there is no article 9. The recursion sums 1+2+3+4+5
// = 15. count(body_html) skips NULLs, so only article 1 counts.
TEST_F(ReadOnlyTest, ThePagesReadsWork) {
  struct Case {
    const char* sql;
    std::vector<Json> params;
    const char* rows;
  };
  for (const Case& c : {
           // The full-text search as the page builds it: prefix variants, bm25 ranking, a filter.
           Case{"SELECT a.id FROM articles_fts JOIN articles a ON a.id = articles_fts.article_id "
                "WHERE articles_fts MATCH ? AND a.status = 'published' ORDER BY bm25(articles_fts, 4.0, 1.0) LIMIT 500",
                {R"(("חזקה" * OR "והחזקה" * OR "בחזקה" *))"},
                R"([{"id":1},{"id":2}])"},
           Case{"SELECT a.id FROM articles_fts JOIN articles a ON a.id = articles_fts.article_id "
                "WHERE articles_fts MATCH ? AND a.status = 'published' AND a.masechta = ? "
                "ORDER BY bm25(articles_fts, 4.0, 1.0) LIMIT 500",
                {R"("מיגו" *)", "bava-metzia"},
                R"([{"id":2}])"},
           // The reference lookup.
           Case{"SELECT DISTINCT a.id FROM refs r JOIN articles a ON a.id = r.article_id WHERE a.status = "
                "'published' AND r.ref IN (?, ?, ?) ORDER BY r.is_main DESC, a.published_at DESC LIMIT 200",
                {"Ketubot 12", "Ketubot 12a", "Ketubot 12b"},
                R"([{"id":1}])"},
           // Topics through json_each, and a parameter list through json_each.
           Case{"SELECT a.id FROM articles a, json_each(a.topics) t WHERE t.value = ? ORDER BY a.id",
                {"מיגו"},
                R"([{"id":2}])"},
           Case{"SELECT count(*) AS n FROM articles WHERE id IN (SELECT value FROM json_each(?))",
                {Json::parse("[1,3,9]")},
                R"([{"n":2}])"},
           Case{"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) SELECT sum(n) AS s FROM c",
                {},
                R"([{"s":15}])"},
           Case{"SELECT count(*) AS n, count(body_html) AS d FROM articles", {}, R"([{"d":1,"n":3}])"},
           Case{"SELECT name FROM pragma_table_info('kv') ORDER BY cid", {}, R"([{"name":"key"},{"name":"value"}])"},
           Case{"PRAGMA user_version", {}, R"([{"user_version":4}])"},
           Case{"SELECT count(*) AS n FROM sqlite_master WHERE name = 'articles'", {}, R"([{"n":1}])"},
       }) {
    // One EXPECT serves the whole loop, so the trace names the statement that failed.
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(rows_text(c.sql, c.params), c.rows);
  }
}

// Each statement would change the session, the schema or the file, and each must fail with the
// authorizer's "not authorized" text.
TEST_F(ReadOnlyTest, StatementsThatWouldChangeTheSessionAreNotAuthorized) {
  const auto attached = tmp_ / "other.sqlite";
  for (const std::string& sql : std::vector<std::string>{
           "ATTACH '" + attached.string() + "' AS other",
           "DETACH main",
           "BEGIN",
           "BEGIN IMMEDIATE",
           "COMMIT",
           "SAVEPOINT s",
           "RELEASE s",
           "CREATE TEMP TABLE articles (id)",
           "CREATE TEMP VIEW articles AS SELECT 99 AS id",
           "CREATE TEMP TRIGGER t AFTER INSERT ON kv BEGIN SELECT 1; END",
           "CREATE VIRTUAL TABLE temp.v USING fts5(x)",
           "CREATE TABLE t (x)",
           "CREATE VIEW v AS SELECT 1",
           "CREATE INDEX i ON articles (title)",
           "DROP TABLE kv",
           "ALTER TABLE kv ADD COLUMN z",
           "ANALYZE",
           "REINDEX",
           "PRAGMA user_version = 9",
           "PRAGMA journal_mode = DELETE",
           "PRAGMA query_only = 0",
           "PRAGMA writable_schema = 1",
           "PRAGMA wal_checkpoint",
           "PRAGMA optimize",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(rows_text(sql), "error: not authorized");
  }
  // A refused function is named, by the error text rule for a prepare failure.
  for (const std::string& sql : std::vector<std::string>{
           "SELECT fts3_tokenizer('simple')",
           "SELECT FTS3_TOKENIZER('simple', ?)",
           "SELECT load_extension('libm.so.6')",
       }) {
    SCOPED_TRACE(sql);
    // The function name is the text between "SELECT " (7 characters) and the first parenthesis,
    // kept in the case it was written in. Offset 7 is where that name starts.
    const std::string name = sql.substr(7, sql.find('(') - 7);
    // The two-argument form gets an 8-character text bound to its placeholder, so the refusal
    // happens even when a real argument is supplied.
    EXPECT_EQ(rows_text(sql, sql.ends_with("?)") ? std::vector<Json>{"abcdefgh"} : std::vector<Json>{}),
              "error: not authorized to use function: " + name + " in " + sql + " at offset 7");
  }
  // None of them took effect, and the connection reads on.
  EXPECT_TRUE(!reader_->in_transaction());
  // ATTACH never created the other database file.
  EXPECT_FALSE(std::filesystem::exists(attached));
  // No temp table, view or trigger was created.
  EXPECT_EQ(rows_text("SELECT count(*) AS n FROM temp.sqlite_master"), R"([{"n":0}])");
  // The articles come from main, not from a temp table or view of the same name.
  EXPECT_EQ(rows_text("SELECT id FROM articles ORDER BY id"), R"([{"id":1},{"id":2},{"id":3}])");
  EXPECT_EQ(rows_text("PRAGMA user_version"), R"([{"user_version":4}])");
}

TEST_F(ReadOnlyTest, VacuumCannotWriteAFileElsewhere) {
  // VACUUM has no authorizer action of its own; the database it attaches is refused.
  const auto copy = tmp_ / "copy.sqlite";
  EXPECT_EQ(rows_text("VACUUM INTO '" + copy.string() + "'"), "error: authorization denied");
  EXPECT_FALSE(std::filesystem::exists(copy));
  // Plain VACUUM is refused with the same text as VACUUM INTO.
  EXPECT_EQ(rows_text("VACUUM"), "error: authorization denied");
}

TEST_F(ReadOnlyTest, EachQuerySeesTheLastCommitOfAnotherConnection) {
  EXPECT_EQ(rows_text("SELECT count(*) AS n FROM articles"), R"([{"n":3}])");
  Connection other = writer();
  // The insert runs inside a transaction left open on the other connection.
  exec_ok(other, "BEGIN; INSERT INTO articles (id, title, updated_at) VALUES (4, 'חדש', '2024-02-01');");
  // An open write transaction neither blocks the reader nor shows it anything yet.
  EXPECT_EQ(rows_text("SELECT count(*) AS n FROM articles"), R"([{"n":3}])");
  exec_ok(other, "COMMIT");
  // Once committed, the next query on the same reader sees the row without reopening.
  EXPECT_EQ(rows_text("SELECT title FROM articles WHERE id = 4"), R"([{"title":"חדש"}])");
  // Without BEGIN, each of these two statements commits on its own. The reader then finds both the
  // new full-text row and the kv value.
  exec_ok(other,
          "INSERT INTO articles_fts (rowid, title, body, article_id) VALUES (4, 'חדש', 'מילה', 4);"
          "INSERT INTO kv (key, value) VALUES ('download', 'chosen');");
  EXPECT_EQ(rows_text("SELECT rowid AS id FROM articles_fts WHERE articles_fts MATCH ?", {"מילה"}), R"([{"id":4}])");
  EXPECT_EQ(rows_text("SELECT value AS v FROM kv WHERE key = 'download'"), R"([{"v":"chosen"}])");
}

// The recursion has no stop condition, so only the time budget ends it.
constexpr const char* runaway_sql =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) AS n FROM c";

// With a 300 ms budget, the runaway fails with query_too_long_text no sooner than 300 ms after it
// starts. A second runaway after a short query fails again, so the budget belongs to each
// statement.
TEST_F(ReadOnlyTest, ARunawayStatementIsStoppedByTheTimeBudget) {
  open_reader(300ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rows_text(runaway_sql), "error: " + std::string(query_too_long_text));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // The connection goes on, with a fresh budget for every statement.
  EXPECT_EQ(rows_text("SELECT 1 AS x"), R"([{"x":1}])");
  EXPECT_EQ(rows_text(runaway_sql), "error: " + std::string(query_too_long_text));
  // The pause is longer than the whole budget. The bounded 1,000-row recursion still completes, so
  // the clock starts with the statement, not with the connection or the last failure.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(rows_text("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000) "
                      "SELECT count(*) AS n FROM c"),
            R"([{"n":1000}])");
}

// rowid = 1 + n % 3 cycles through rowids 2, 3, 1, which all exist with a positive article_id. The
// condition therefore holds until n reaches 3,000,000 unless the budget stops it first.
TEST_F(ReadOnlyTest, StatementsThatFullTextRunsInsideAQueryDoNotRestartItsClock) {
  open_reader(300ms);
  // Every step of the recursion reads the full-text table's content through FTS5's own
  // statements. Left alone this runs for several seconds, far beyond the budget.
  auto rows = run_query(*reader_,
                        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3000000 AND "
                        "(SELECT article_id FROM articles_fts WHERE rowid = 1 + n % 3) > 0) "
                        "SELECT count(*) AS n FROM c",
                        {});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), query_too_long_text);
  // After the stop, a full-text search on the same connection still works.
  EXPECT_EQ(rows_text("SELECT rowid AS id FROM articles_fts WHERE articles_fts MATCH ?", {"מיגו"}), R"([{"id":2}])");
}

// Builds a CASE with the given number of arms. For 3 arms: "SELECT CASE ?1 WHEN 0 THEN 0 WHEN 1
// THEN 1 WHEN 2 THEN 2 END AS v".
std::string case_of_arms(std::size_t arms) {
  std::string sql = "SELECT CASE ?1";
  for (std::size_t i = 0; i < arms; ++i) sql += " WHEN " + std::to_string(i) + " THEN " + std::to_string(i);
  return sql + " END AS v";
}

// Builds an IN list of n placeholders; for 3 this gives "IN (?,?,?)". The comma is skipped before
// the first one.
std::string id_list_sql(std::size_t ids) {
  std::string sql = "SELECT count(*) AS n FROM articles WHERE id IN (";
  for (std::size_t i = 0; i < ids; ++i) sql += i ? ",?" : "?";
  return sql + ")";
}

// The passing cases bracket each limit. A 1,000-character LIKE pattern passes while a
// 1,002-character GLOB pattern is refused. A 1,000,000-byte zeroblob passes while 300,000,000
// bytes is refused. 1,000 CASE arms pass while 200,000 are refused.
TEST_F(ReadOnlyTest, WhatTheTimeBudgetCannotStopIsBoundedByLimits) {
  // Each of these ran for minutes in a single step or while being prepared, where the
  // budget does not look; each is now refused at once.
  const std::string body(2'000'000, 'x');
  // The body holds no 'y', so this pattern can never match, and matching it would try it against
  // every position of the 2,000,000-character body.
  const std::string long_pattern = "%" + std::string(25'000, 'x') + "y%";
  struct Case {
    std::string sql;
    std::vector<Json> params;
    std::string result;
  };
  for (const Case& c : {
           Case{case_of_arms(200'000), {1}, "error: statement too long"},
           Case{"SELECT ?1 LIKE ?2 AS m", {body, long_pattern}, "error: LIKE or GLOB pattern too complex"},
           Case{"SELECT ?1 GLOB ?2 AS m",
                {body, "*" + std::string(1001, 'x')},
                "error: LIKE or GLOB pattern too complex"},
           Case{"SELECT length(zeroblob(300000000)) AS n", {}, "error: string or blob too big"},
           // What the page sends stays well inside them.
           Case{case_of_arms(1'000), {7}, R"([{"v":7}])"},
           Case{"SELECT ?1 LIKE ?2 AS m", {body, "%" + std::string(998, 'x') + "%"}, R"([{"m":1}])"},
           Case{"SELECT length(zeroblob(1000000)) AS n", {}, R"([{"n":1000000}])"},
       }) {
    SCOPED_TRACE(c.sql.substr(0, 60));
    EXPECT_EQ(rows_text(c.sql, c.params), c.result);
  }
  // An IN list of 20,000 ids, far more than any list the page builds.
  std::vector<Json> ids;
  // All 20,000 values are bound as parameters, but only ids 1 to 3 exist, so the count is 3.
  for (int id = 1; id <= 20'000; ++id) ids.emplace_back(id);
  EXPECT_EQ(rows_text(id_list_sql(ids.size()), ids), R"([{"n":3}])");
}

// Whether this process has `file` mapped into memory.
bool mapped_here(const std::filesystem::path& file) {
  // Each line of /proc/self/maps ends with a space and the mapped file's path. canonical resolves
  // links so the path is spelled the way the kernel prints it, and it throws if the file does not
  // exist.
  std::ifstream maps("/proc/self/maps");
  const std::string suffix = " " + std::filesystem::canonical(file).string();
  std::string line;
  while (std::getline(maps, line))
    if (line.ends_with(suffix)) return true;
  return false;
}

// The archive file changed under the open connection, which reads it through a memory map, as
// another program or a failing disk leaves it, between two statements or in the middle of one:
// the read fails with SQLite's error text, and the process goes on.
TEST(ReadOnlyDamage, AFileChangedUnderTheConnectionGivesAnErrorTextNotASignal) {
  using Damage = std::function<void(const std::filesystem::path& file, std::uintmax_t size)>;
  // 64 << 10 is 65,536 bytes.
  const std::vector<std::pair<const char*, Damage>> damages = {
      {"cut to its first pages", [](const auto& file, auto) { std::filesystem::resize_file(file, 64 << 10); }},
      {"cut in half", [](const auto& file, auto size) { std::filesystem::resize_file(file, size / 2); }},
      {"cut to nothing", [](const auto& file, auto) { std::filesystem::resize_file(file, 0); }},
      {"overwritten in place",
       [](const auto& file, auto size) {
         // Opening with in|out does not truncate the file, so 'Z' overwrites every existing byte
         // and the size stays the same.
         std::ofstream out(file, std::ios::in | std::ios::out | std::ios::binary);
         const std::string garbage(size, 'Z');
         out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       }},
  };
  for (const auto& [damage, apply] : damages) {
    // Each kind of damage runs twice, with a fresh TempDir and archive each time, so every pass
    // starts from an undamaged file.
    for (const bool mid_statement : {false, true}) {
      SCOPED_TRACE(std::string(damage) + (mid_statement ? ", in the middle of a statement" : ", between statements"));
      TempDir tmp;
      const std::filesystem::path file = tmp / archive_file_name;
      {
        // Some megabytes of bodies, so that most rows lie far beyond the first pages.
        auto writer = open_archive(tmp.path());
        ASSERT_TRUE(writer) << writer.error();
        // 1,000 rows, each holding the hex of 2,000 random bytes (4,000 characters), give the more
        // than 4,000,000 bytes checked below.
        exec_ok(*writer,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                "INSERT INTO articles (id, title, updated_at, body_html) "
                "SELECT i, 'x', '2024-01-01', hex(randomblob(2000)) FROM n");
      }
      const std::uintmax_t size = std::filesystem::file_size(file);
      ASSERT_GT(size, 4'000'000u);
      auto reader = open_read_only(tmp.path());
      ASSERT_TRUE(reader) << reader.error();
      // A job commits and is still at work: the write-ahead log, not the file, tells the
      // reader how large the archive is.
      auto writer = open_archive(tmp.path());
      ASSERT_TRUE(writer) << writer.error();
      exec_ok(*writer, "INSERT INTO kv (key, value) VALUES ('download', 'chosen')");
      auto before = run_query(*reader, "SELECT count(*) AS n FROM articles", {});
      ASSERT_TRUE(before) << before.error();
      EXPECT_EQ(before->dump(), R"([{"n":1000}])");
      // Confirms the reads really go through the memory map, which is the case this test is about.
      ASSERT_TRUE(mapped_here(file));

      if (mid_statement) {
        // After one row has been read, the file is damaged, and stepping goes on until it hits an
        // error or the end. Reaching the end means the damage went unnoticed, and the test fails.
        auto stmt = Statement::prepare(*reader, "SELECT length(body_html) FROM articles ORDER BY id");
        ASSERT_TRUE(stmt) << stmt.error();
        auto first = stmt->step();
        ASSERT_TRUE(first && *first);
        apply(file, size);
        // Starting at true lets the loop take its first step.
        std::expected<bool, std::string> row = true;
        while (row && *row) row = stmt->step();
        ASSERT_FALSE(row) << "every row was read";
        EXPECT_FALSE(row.error().empty());
      } else {
        apply(file, size);
        // The sum needs every row's body, so it has to read pages beyond any cut.
        auto after = run_query(*reader, "SELECT sum(length(body_html)) AS n FROM articles", {});
        ASSERT_FALSE(after) << after->dump();
        EXPECT_FALSE(after.error().empty());
      }
    }
  }
}

}  // namespace
}  // namespace zarvelon::db
