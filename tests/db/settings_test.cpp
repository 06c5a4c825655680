/*
 * Tests the kv settings helpers and refresh_fts on an archive opened in a temporary directory.
 * kv_get gives a key's text value or nullopt, and kv_set replaces any earlier value. FullTextRow
 * writes articles with chosen index columns, calls refresh_fts, and reads the full-text table back
 * as "rowid|article_id|title|body" lines, with newlines shown as '/' and NULLs as "NULL".
 */
#include "db/settings.hpp"

#include <gtest/gtest.h>

#include "db/archive.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::db {
namespace {

using testing::column;
using testing::exec_ok;
using testing::scalar;

class Settings : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  // tmp is declared before conn, so the directory exists when the archive opens in it.
  Connection conn = std::move(*open_archive(tmp.path()));
};

TEST_F(Settings, SetOverwritesAndGetReadsBack) {
  EXPECT_EQ(kv_get(conn, keys::cursor), std::nullopt);
  ASSERT_TRUE(kv_set(conn, keys::cursor, "first"));
  ASSERT_TRUE(kv_set(conn, keys::cursor, "second"));
  EXPECT_EQ(kv_get(conn, keys::cursor), "second");
  // One row after two sets shows that kv_set replaces the row rather than adding another.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM kv"), "1");
}

TEST_F(Settings, NullOrBlobValuesReadAsAbsent) {
  // Only the text value reads back; NULL and blob values read as absent.
  exec_ok(conn, "INSERT INTO kv VALUES ('n', NULL), ('b', x'3432'), ('t', 'text')");
  EXPECT_EQ(kv_get(conn, "n"), std::nullopt);
  EXPECT_EQ(kv_get(conn, "b"), std::nullopt);
  EXPECT_EQ(kv_get(conn, "t"), "text");
}

TEST_F(Settings, MissingTableIsAbsentForReadsAndAnErrorForWrites) {
  exec_ok(conn, "DROP TABLE kv");
  EXPECT_EQ(kv_get(conn, keys::download), std::nullopt);
  auto set = kv_set(conn, keys::download, "all");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("no such table: kv")) << set.error();
}

class FullTextRow : public Settings {
 protected:
  void article(std::int64_t id, const char* title, const char* meta, const char* body) {
    // INSERT OR REPLACE lets each case rewrite article 7 in place.
    auto stmt = Statement::prepare(conn,
                                   "INSERT OR REPLACE INTO articles (id, title, updated_at, index_title, index_meta, "
                                   "index_body) VALUES (?, 't', 'u', ?, ?, ?)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id));
    // A nullptr becomes nullopt, so that column binds NULL.
    auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    ASSERT_TRUE(stmt->bind(2, opt(title)));
    ASSERT_TRUE(stmt->bind(3, opt(meta)));
    ASSERT_TRUE(stmt->bind(4, opt(body)));
    ASSERT_TRUE(stmt->run());
  }
  std::vector<std::string> rows() {
    return column(conn,
                  "SELECT rowid || '|' || article_id || '|' || coalesce(title, 'NULL') || '|' || "
                  "coalesce(replace(body, char(10), '/'), 'NULL') FROM articles_fts ORDER BY rowid");
  }
};

TEST_F(FullTextRow, BuildsTitleAndMetaWithBody) {
  struct RowCase {
    const char* title;
    const char* meta;
    const char* body;
    const char* row;
  };
  // Meta and body are joined by a newline. A NULL body leaves meta and the newline. A NULL meta
  // leaves the whole body column NULL, even when the body has text.
  for (const RowCase& c : {RowCase{"כותרת", "מטא", "גוף", "7|7|כותרת|מטא/גוף"},
                           RowCase{"כותרת", "מטא", nullptr, "7|7|כותרת|מטא/"},
                           RowCase{"כותרת", nullptr, "גוף", "7|7|כותרת|NULL"}}) {
    SCOPED_TRACE(c.row);
    article(7, c.title, c.meta, c.body);
    // Refreshing twice still leaves one row, so refresh_fts replaces the row rather than adding to
    // it.
    ASSERT_TRUE(refresh_fts(conn, 7));
    ASSERT_TRUE(refresh_fts(conn, 7));
    EXPECT_EQ(rows(), std::vector<std::string>{c.row});
  }
}

TEST_F(FullTextRow, MissingArticleLosesItsRow) {
  article(3, "a", "b", "c");
  article(4, "d", "e", "f");
  ASSERT_TRUE(refresh_fts(conn, 3));
  ASSERT_TRUE(refresh_fts(conn, 4));
  exec_ok(conn, "DELETE FROM articles WHERE id = 3");
  // Refreshing an id whose article is gone removes its row and leaves article 4's row alone.
  ASSERT_TRUE(refresh_fts(conn, 3));
  EXPECT_EQ(rows(), std::vector<std::string>{"4|4|d|e/f"});
}

TEST_F(FullTextRow, NullMetaIsFoundByTitleOnly) {
  article(9, "כותרת", nullptr, "מילה");
  ASSERT_TRUE(refresh_fts(conn, 9));
  // With meta NULL, the body column is NULL, so a word found only in the body matches nothing.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM articles_fts WHERE articles_fts MATCH 'מילה'"), "0");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM articles_fts WHERE articles_fts MATCH 'כותרת'"), "1");
}

}  // namespace
}  // namespace zarvelon::db
