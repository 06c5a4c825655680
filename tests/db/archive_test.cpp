/*
 * Tests `open_archive` against new, hand-made and older archive files. The tests check the schema
 * it creates or migrates to (version 4, WAL journal, foreign keys off) and the versions it leaves
 * untouched. They also check how it re-keys full-text rows, the failure texts it passes up from
 * SQLite and the OS, and how a second writer waits. `make_file` writes a file straight through
 * `Connection::open`, so each case starts from exactly the schema and `user_version` it names.
 * `all_tables` and `user_tables_sql` are the shared yardstick for the table list.
 */
#include "db/archive.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "db/settings.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::db {
namespace {

using testing::column;
using testing::exec_ok;
using testing::scalar;
using testing::TempDir;

// Writes an archive file by hand with the given user_version and extra SQL.
void make_file(const std::filesystem::path& dir, std::int64_t version, const std::string& sql = "") {
  // SQLite creates the database file but not its folders, so the folder is made first.
  std::filesystem::create_directories(dir);
  // Opened directly rather than through `open_archive`, so no schema is built and no migration
  // runs on this file.
  auto conn = Connection::open((dir / "archive.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  // The extra SQL runs before the version is stamped, so it sees a file at version 0.
  if (!sql.empty()) exec_ok(*conn, sql);
  exec_ok(*conn, "PRAGMA user_version = " + std::to_string(version));
}

// Sorted by name, to match the `ORDER BY name` of `user_tables_sql`.
const std::vector<std::string> all_tables = {"abbreviations", "articles",     "articles_fts", "institutions", "kv",
                                             "outbox",        "outbox_files", "refs",         "source_cache", "topics",
                                             "wanted"};
// Skips FTS5's shadow tables, such as `articles_fts_data`, and SQLite's internal tables, leaving
// only the tables the schema names.
const std::string user_tables_sql =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'articles_fts_%' "
    "AND name NOT LIKE 'sqlite_%' ORDER BY name";

TEST(OpenArchive, CreatesEveryMissingFolderAndTheCurrentSchema) {
  TempDir tmp;
  auto conn = open_archive(tmp / "a/b/c");
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(std::filesystem::exists(tmp / "a/b/c/archive.sqlite"));
  EXPECT_EQ(column(*conn, user_tables_sql), all_tables);
  EXPECT_EQ(column(*conn,
                   "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
                   "ORDER BY name"),
            (std::vector<std::string>{"articles_body_due", "articles_masechta", "articles_published",
                                      "articles_responds_to", "refs_article", "refs_ref"}));
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), "4");
  EXPECT_EQ(scalar(*conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*conn, "PRAGMA foreign_keys"), "0");
}

TEST(OpenArchive, MigratesEachOlderVersionAndLeavesNewerOnesAlone) {
  struct VersionCase {
    std::int64_t found;
    std::string after;
    bool creates;
  };
  // Versions 0, 2, 3 and -1 are all below 4, so they migrate and gain `articles`. A file at 4
  // counts as current: only `marker` is there and nothing is built. 7 is newer and keeps its
  // number.
  for (const VersionCase& c : {VersionCase{0, "4", true}, VersionCase{2, "4", true}, VersionCase{3, "4", true},
                               VersionCase{-1, "4", true}, VersionCase{4, "4", false}, VersionCase{7, "7", false}}) {
    SCOPED_TRACE(c.found);
    TempDir tmp;
    make_file(tmp.path(), c.found, "CREATE TABLE marker (x)");
    auto conn = open_archive(tmp.path());
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), c.after);
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'articles'"), c.creates ? "1" : "0");
    // WAL is switched on for every version, even the newer file at 7 that is otherwise left alone.
    EXPECT_EQ(scalar(*conn, "PRAGMA journal_mode"), "wal");
  }
}

TEST(OpenArchive, CurrentFileIsNeverRepaired) {
  TempDir tmp;
  {
    auto conn = open_archive(tmp.path());
    ASSERT_TRUE(conn);
    // The file stays at version 4, so the next open sees a current file and does not recreate
    // `wanted`.
    exec_ok(*conn, "DROP TABLE wanted");
  }
  auto conn = open_archive(tmp.path());
  ASSERT_TRUE(conn);
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM sqlite_master WHERE name = 'wanted'"), "0");
}

// A version-one `articles` table without the three `index_` columns, holding one row with id 5.
const std::string version_one_articles =
    "CREATE TABLE articles (id INTEGER PRIMARY KEY, title TEXT NOT NULL, type TEXT NOT NULL DEFAULT 'zarvela', "
    "author_name TEXT, anonymous INTEGER NOT NULL DEFAULT 0, institution_id INTEGER, main_source TEXT, "
    "main_ref TEXT, masechta TEXT, daf_sort INTEGER, topics TEXT, summary TEXT, version INTEGER NOT NULL DEFAULT 1, "
    "responds_to INTEGER, date_hebrew TEXT, published_at TEXT, updated_at TEXT NOT NULL, views INTEGER NOT NULL "
    "DEFAULT 0, size INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'published', body_html TEXT, "
    "body_text TEXT, body_updated_at TEXT);"
    "INSERT INTO articles (id, title, updated_at) VALUES (5, 'old', '2020');";

TEST(OpenArchive, VersionOneGainsTheIndexColumnsInOrder) {
  TempDir tmp;
  make_file(tmp.path(), 1, version_one_articles);
  auto conn = open_archive(tmp.path());
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), "4");
  auto names = column(*conn, "SELECT name FROM pragma_table_info('articles')");
  ASSERT_GE(names.size(), 3u);
  // The migration appends the columns, so they are the last three, in exactly this order.
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"index_title", "index_meta", "index_body"}));
  // `coalesce` returns `'none'` only if all three columns are NULL on the existing row 5.
  EXPECT_EQ(scalar(*conn, "SELECT coalesce(index_title, index_meta, index_body, 'none') FROM articles"), "none");
}

TEST(OpenArchive, VersionOneWithSomeColumnsAlreadyAddedStillOpens) {
  // A crash between the column additions of an older program must not stop every later start.
  TempDir tmp;
  // Only `index_title` is present, so the migration must not fail on a column that already exists.
  make_file(tmp.path(), 1, version_one_articles + "ALTER TABLE articles ADD COLUMN index_title TEXT;");
  auto conn = open_archive(tmp.path());
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), "4");
  // Exactly 3: none missing and none added twice.
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM pragma_table_info('articles') WHERE name LIKE 'index_%'"), "3");
}

// A full-text table that another program wrote keeps SQLite's own rowids, unrelated to the
// article; the page's search joins on the rowid. Files of every version below the current
// one are migrated, and a current file whose table lacks the prefix index gets it made anew:
// either way the rows come out keyed by their article, the newest row of each article kept.
TEST(OpenArchive, OlderFullTextRowsAreKeyedByTheirArticle) {
  for (std::int64_t version : {2, 4}) {
    SCOPED_TRACE("version " + std::to_string(version));
    TempDir tmp;
    // The table is made without a prefix index. Article 20 has two rows, integer 20 (`'stale'`)
    // and text `'20'` (`'newest'`). The later row wins and its id becomes an integer. The NULL row
    // belongs to no article and is dropped.
    make_file(tmp.path(), version,
              "CREATE VIRTUAL TABLE articles_fts USING fts5(title, body, article_id UNINDEXED, "
              "tokenize = 'unicode61 remove_diacritics 0');"
              "INSERT INTO articles_fts (title, body, article_id) VALUES ('first', 'x', 30), ('stale', 'y', 20), "
              "('second', 'z', 10), ('newest', 'w', '20'), ('orphan', 'v', NULL);");
    auto conn = open_archive(tmp.path());
    ASSERT_TRUE(conn) << conn.error();
    // Each rowid now equals its article id (10, 20, 30), and `article_id` is stored as an integer.
    EXPECT_EQ(column(*conn, "SELECT rowid || ':' || typeof(article_id) || article_id || ':' || title "
                            "FROM articles_fts ORDER BY rowid"),
              (std::vector<std::string>{"10:integer10:second", "20:integer20:newest", "30:integer30:first"}));
    // A search on the rebuilt table yields rowid 20, the article the page joins to.
    EXPECT_EQ(column(*conn, "SELECT rowid FROM articles_fts WHERE articles_fts MATCH 'newest'"),
              (std::vector<std::string>{"20"}));
    EXPECT_EQ(scalar(*conn, "PRAGMA user_version"), "4");
  }
}

TEST(OpenArchive, ConnectionSettingsDoNotEnforceReferences) {
  TempDir tmp;
  auto conn = open_archive(tmp.path());
  ASSERT_TRUE(conn);
  // The `outbox_files` row refers to outbox row 1, which is then deleted, and institution 99 does
  // not exist. With `foreign_keys` at 0, neither statement fails.
  exec_ok(*conn,
          "INSERT INTO outbox (id, kind, fields) VALUES (1, 'submit', '{}');"
          "INSERT INTO outbox_files VALUES (1, 'a.txt', 'text/plain', x'00');"
          "DELETE FROM outbox;"
          "INSERT INTO articles (id, title, updated_at, institution_id) VALUES (1, 't', 'u', 99);");
  // Still 1: deleting the outbox row cascaded nothing.
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM outbox_files"), "1");
}

TEST(OpenArchive, FailuresCarryTheirLayersText) {
  TempDir tmp;
  { std::ofstream(tmp / "archive.sqlite") << std::string(4096, 'x'); }
  auto not_db = open_archive(tmp.path());
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error(), "file is not a database");

  std::ofstream(tmp / "plain-file") << "x";
  // The folder cannot be made under a regular file; the error is the OS's text for that case.
  auto no_folder = open_archive(tmp / "plain-file/sub");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Not a directory");
}

TEST(OpenArchive, SecondWriterWaitsThenFailsWhileReadersGoOn) {
  TempDir tmp;
  auto holder = open_archive(tmp.path());
  auto writer = open_archive(tmp.path());
  auto reader = open_archive(tmp.path());
  ASSERT_TRUE(holder && writer && reader);
  // `BEGIN IMMEDIATE` takes the write lock at once, and `holder` keeps it until the `COMMIT`
  // below.
  exec_ok(*holder, "BEGIN IMMEDIATE; INSERT INTO topics VALUES ('a');");
  // Under WAL the reader is not blocked by the held lock and sees only committed rows.
  EXPECT_EQ(scalar(*reader, "SELECT count(*) FROM topics"), "0");
  const auto started = std::chrono::steady_clock::now();
  auto blocked = writer->execute_statement("INSERT INTO topics VALUES ('b')");
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "database is locked");
  // The writer waits at least 4.5 seconds for the lock before reporting `database is locked`.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  // Releases the lock before the connections close.
  exec_ok(*holder, "COMMIT");
}

}  // namespace
}  // namespace zarvelon::db

namespace zarvelon::db {
namespace {

TEST(OpenArchive, FolderNamedLikeAUriIsAFolder) {
  TempDir tmp;
  const auto cwd = std::filesystem::current_path();
  // The working folder is changed so the relative name lands inside `tmp`. It is restored before
  // any `ASSERT`, which could return early and leave it changed.
  std::filesystem::current_path(tmp.path());
  // `file:x` is URI syntax for SQLite; here it must be taken as a relative folder of that name,
  // with no file `x` made.
  auto conn = open_archive("file:x");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(std::filesystem::exists(tmp / "file:x/archive.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "x"));
}

}  // namespace
}  // namespace zarvelon::db

namespace zarvelon::db {
namespace {

TEST(OpenArchive, MissingBodiesAreFoundWithoutReadingStoredBodies) {
  TempDir tmp;
  auto conn = open_archive(tmp.path());
  ASSERT_TRUE(conn);
  // `EXPLAIN QUERY PLAN` yields one row per plan step, and column 3 holds its text.
  auto plan = Statement::prepare(*conn,
                                 "EXPLAIN QUERY PLAN SELECT id FROM articles WHERE body_updated_at IS NULL OR "
                                 "body_updated_at < updated_at ORDER BY published_at DESC");
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_TRUE(*plan->step());
  // A covering index answers the query without reading the table rows, so stored bodies are never
  // loaded.
  EXPECT_EQ(plan->column_text(3), "SCAN articles USING COVERING INDEX articles_body_due");
}

}  // namespace
}  // namespace zarvelon::db
