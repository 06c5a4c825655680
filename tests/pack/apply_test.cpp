/*
 * Tests for applying pack data to the archive. upsert_article writes catalog columns, institutions
 * and the catalog half of a full-text row, with the stored updated_at deciding between update and
 * skip by byte comparison. apply_body stores body columns and ordered refs for an existing
 * article, gated by its own stamp, and rebuilds the full-text row from both halves. prune_articles
 * deletes articles outside a keep list together with their refs, full-text rows and unused
 * institutions, and replace_meta swaps topics and abbreviations. An Applier in deferred mode holds
 * back catalog full-text rows until a body arrives or finish runs.
 */
#include "pack/apply.hpp"

#include <gtest/gtest.h>

#include "db/archive.hpp"
#include "db/settings.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::pack {
namespace {

using testing::column;
using testing::exec_ok;
using testing::scalar;

// Fills only the required fields plus the index pair (title, meta) that feeds the full-text row.
// Every other optional field stays absent.
CatalogRow catalog_row(std::int64_t id, std::string updated_at) {
  CatalogRow row;
  row.id = id;
  row.title = "כותרת " + std::to_string(id);
  row.type = "zarvela";
  row.updated_at = std::move(updated_at);
  row.index = {"כותרת", "מטא"};
  return row;
}

BodyRow body_row(std::int64_t id, std::string updated_at, std::vector<Ref> refs = {}) {
  return BodyRow{id, std::move(updated_at), "<p>גוף</p>", "גוף", std::move(refs), "גוף"};
}

// Each test opens a fresh archive in its own temp dir. The helpers record a failure through EXPECT
// and return a fallback value (SkippedOlder, false or 0) so the test can go on.
class Apply : public ::testing::Test {
 protected:
  testing::TempDir tmp;
  // tmp is declared before conn, so the directory exists when the archive is opened.
  db::Connection conn = std::move(*db::open_archive(tmp.path()));

  UpsertOutcome upsert(const CatalogRow& row) {
    auto outcome = upsert_article(conn, row);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome.value_or(UpsertOutcome::SkippedOlder);
  }
  bool body(const BodyRow& row) {
    auto applied = apply_body(conn, row);
    EXPECT_TRUE(applied) << applied.error();
    return applied.value_or(false);
  }
  std::uint64_t prune(std::vector<std::int64_t> keep) {
    auto removed = prune_articles(conn, keep);
    EXPECT_TRUE(removed) << removed.error();
    return removed.value_or(0);
  }
  // The full-text rows as "rowid|article_id|title|body", line feeds shown as "/".
  std::vector<std::string> fulltext() {
    // Each row's body joins the meta and body halves with a line feed. So "מטא/" means a meta with
    // no body half yet.
    return column(conn,
                  "SELECT rowid || '|' || article_id || '|' || title || '|' || replace(body, char(10), '/') "
                  "FROM articles_fts ORDER BY rowid");
  }
  std::string article(std::int64_t id, const std::string& columns) {
    return scalar(conn, "SELECT " + columns + " FROM articles WHERE id = " + std::to_string(id));
  }
};

// stored_is_newer is true only when the stored bytes sort strictly after the incoming ones. Equal
// stamps give false, and so does a stored stamp that is a prefix of the incoming one. Since 'T'
// (0x54) sorts after ' ' (0x20), the earlier time "…T09:00" counts as later than "… 10:00". A lead
// byte of 0xD7 sorts after 'z'.
TEST(Stamps, ByteOrderDecides) {
  struct StampCase {
    const char* stored;
    const char* incoming;
    bool newer;
  };
  for (const StampCase& c :
       {StampCase{"2024-05-01 10:00:00", "2024-05-01 09:00:00", true}, StampCase{"2024-05-01", "2024-05-01", false},
        StampCase{"2024-05-01", "2024-05-01 00:00", false}, StampCase{"2024-05-01 00:00", "2024-05-01", true},
        StampCase{"2024-05-01 10:00", "2024-05-01T09:00", false},
        StampCase{"\xd7\x90", "z", true}}) {  // bytes compare unsigned
    SCOPED_TRACE(std::string(c.stored) + " vs " + c.incoming);
    EXPECT_EQ(stored_is_newer(c.stored, c.incoming), c.newer);
  }
}

// topics is stored as a JSON array, with the quote, backslash and line feed escaped. A given
// author leaves anonymous at 0, and the institution is reached through its id in the institutions
// table. The body columns stay NULL, so the full-text row has an empty body half.
TEST_F(Apply, NewArticleGetsEveryCatalogColumnAndACatalogOnlyFullTextRow) {
  CatalogRow row = catalog_row(7, "2024-05-01");
  row.author = "רב";
  row.institution = "ישיבה";
  row.main_source = "ברכות ב.";
  row.main_ref = "Berakhot 2a";
  row.masechta = "berakhot";
  row.daf_sort = 4;
  row.topics = {"שבת", "a\"b\\c\n"};
  row.summary = "תקציר";
  row.version = 3;
  row.responds_to = 5;
  row.date_hebrew = "א' ניסן";
  row.published_at = "2024-04-30";
  row.views = 11;
  row.size = 12;
  row.index = {"כותרת ב", "מטא ב"};
  EXPECT_EQ(upsert(row), UpsertOutcome::Added);
  EXPECT_EQ(article(7,
                    "title || '|' || type || '|' || author_name || '|' || anonymous || '|' || "
                    "(SELECT name FROM institutions WHERE id = institution_id) || '|' || main_source || '|' || "
                    "main_ref || '|' || masechta || '|' || daf_sort || '|' || topics || '|' || summary || '|' || "
                    "version || '|' || responds_to || '|' || date_hebrew || '|' || published_at || '|' || "
                    "updated_at || '|' || views || '|' || size || '|' || index_title || '|' || index_meta || '|' || "
                    "status"),
            "כותרת 7|zarvela|רב|0|ישיבה|ברכות ב.|Berakhot 2a|berakhot|4|[\"שבת\",\"a\\\"b\\\\c\\n\"]|תקציר|3|5|"
            "א' ניסן|2024-04-30|2024-05-01|11|12|כותרת ב|מטא ב|published");
  EXPECT_EQ(article(7, "count(*)"), "1");
  EXPECT_EQ(article(7, "coalesce(body_html, body_text, body_updated_at, index_body, 'all null')"), "all null");
  EXPECT_EQ(fulltext(), std::vector<std::string>{"7|7|כותרת ב|מטא ב/"});
}

// An absent author sets anonymous to 1, and absent topics become an empty array. An empty author
// is stored as '' with anonymous 0. An empty institution creates no institutions row and leaves
// the id NULL.
TEST_F(Apply, AbsentFieldsAreNullAndAnAbsentAuthorIsAnonymous) {
  EXPECT_EQ(upsert(catalog_row(1, "s")), UpsertOutcome::Added);
  EXPECT_EQ(article(1,
                    "coalesce(author_name, institution_id, main_source, main_ref, masechta, daf_sort, summary, "
                    "responds_to, date_hebrew, published_at, 'null') || anonymous || topics"),
            "null1[]");
  CatalogRow empty_author = catalog_row(2, "s");
  empty_author.author = "";
  empty_author.institution = "";
  EXPECT_EQ(upsert(empty_author), UpsertOutcome::Added);
  EXPECT_EQ(article(2, "quote(author_name) || anonymous || quote(institution_id)"), "''0NULL");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM institutions"), "0");
}

// These are the stamp cases above, seen through upsert. Only a strictly newer stored stamp skips.
// A skip leaves the title, stamp and full-text row as they were and adds no institution row.
TEST_F(Apply, StoredStampDecidesBetweenUpdateAndSkip) {
  struct UpsertCase {
    const char* stored;
    const char* incoming;
    UpsertOutcome outcome;
  };
  for (const UpsertCase& c : {UpsertCase{"2024-05-01 10:00:00", "2024-05-01 09:00:00", UpsertOutcome::SkippedOlder},
                              UpsertCase{"2024-05-01", "2024-05-01", UpsertOutcome::Updated},
                              UpsertCase{"2024-05-01", "2024-05-01 00:00", UpsertOutcome::Updated},
                              UpsertCase{"2024-05-01 10:00", "2024-05-01T09:00", UpsertOutcome::Updated}}) {
    SCOPED_TRACE(std::string(c.stored) + " then " + c.incoming);
    // The tables are cleared so each case starts from the Added path.
    exec_ok(conn, "DELETE FROM articles; DELETE FROM articles_fts; DELETE FROM institutions");
    ASSERT_EQ(upsert(catalog_row(1, c.stored)), UpsertOutcome::Added);
    CatalogRow incoming = catalog_row(1, c.incoming);
    incoming.title = "חדש";
    incoming.institution = "מכון חדש";
    incoming.index = {"כותרת חדשה", "מטא חדש"};
    EXPECT_EQ(upsert(incoming), c.outcome);
    const bool written = c.outcome == UpsertOutcome::Updated;
    EXPECT_EQ(article(1, "title || '|' || updated_at"),
              written ? std::string("חדש|") + c.incoming : std::string("כותרת 1|") + c.stored);
    EXPECT_EQ(scalar(conn, "SELECT count(*) FROM institutions"), written ? "1" : "0");
    EXPECT_EQ(fulltext(), std::vector<std::string>{written ? "1|1|כותרת חדשה|מטא חדש/" : "1|1|כותרת|מטא/"});
  }
}

// Both articles name the same institution, and both point at one institutions row.
TEST_F(Apply, ArticlesNamingOneInstitutionShareItsRow) {
  for (std::int64_t id : {1, 2}) {
    CatalogRow row = catalog_row(id, "s");
    row.institution = "כולל";
    upsert(row);
  }
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM institutions"), "1");
  EXPECT_EQ(scalar(conn, "SELECT count(DISTINCT institution_id) FROM articles"), "1");
}

// A catalog update keeps the body columns and refs. The full-text row is rebuilt from the new
// catalog half plus the stored body half.
TEST_F(Apply, CatalogUpdateKeepsTheBodyAndRebuildsTheFullTextRowFromBothHalves) {
  upsert(catalog_row(3, "1"));
  ASSERT_TRUE(body(body_row(3, "1", {{"Berakhot 2a", "ברכות", 1}})));
  CatalogRow newer = catalog_row(3, "2");
  newer.index = {"כותרת חדשה", "מטא חדש"};
  EXPECT_EQ(upsert(newer), UpsertOutcome::Updated);
  EXPECT_EQ(article(3, "body_html || '|' || body_text || '|' || body_updated_at || '|' || index_body"),
            "<p>גוף</p>|גוף|1|גוף");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM refs"), "1");
  EXPECT_EQ(fulltext(), std::vector<std::string>{"3|3|כותרת חדשה|מטא חדש/גוף"});
}

// Ref positions follow the list order from 0, and a ref without a value is stored as NULL.
TEST_F(Apply, BodyIsStoredWithItsRefsInOrder) {
  upsert(catalog_row(4, "2025"));
  // The catalog stamp plays no part: an older body is stored when none is.
  ASSERT_TRUE(body(body_row(4, "2000", {{"Shabbat 2a", "שבת ב.", 1}, {std::nullopt, "פסוק", 0}})));
  EXPECT_EQ(article(4, "body_html || '|' || body_text || '|' || body_updated_at || '|' || index_body"),
            "<p>גוף</p>|גוף|2000|גוף");
  EXPECT_EQ(column(conn,
                   "SELECT article_id || '|' || quote(ref) || '|' || source_text || '|' || is_main || '|' || position "
                   "FROM refs ORDER BY position"),
            (std::vector<std::string>{"4|'Shabbat 2a'|שבת ב.|1|0", "4|NULL|פסוק|0|1"}));
  EXPECT_EQ(fulltext(), std::vector<std::string>{"4|4|כותרת|מטא/גוף"});
}

// The body stamp is compared with the stored body stamp. An older body returns false and leaves
// the refs alone. An equal stamp is applied and replaces all refs, and a body with no refs clears
// them.
TEST_F(Apply, BodyStampDecidesAndAnAppliedBodyReplacesEveryRef) {
  upsert(catalog_row(5, "s"));
  ASSERT_TRUE(body(body_row(5, "2024-05-01", {{"a", "a", 0}, {"b", "b", 0}})));

  BodyRow older = body_row(5, "2024-04-30", {{"c", "c", 0}});
  older.body_html = "ישן";
  EXPECT_FALSE(body(older));
  EXPECT_EQ(article(5, "body_html"), "<p>גוף</p>");
  EXPECT_EQ(column(conn, "SELECT ref FROM refs ORDER BY position"), (std::vector<std::string>{"a", "b"}));

  BodyRow equal = body_row(5, "2024-05-01", {{"c", "c", 1}});
  equal.index_body = "מילים";
  EXPECT_TRUE(body(equal));
  EXPECT_EQ(column(conn, "SELECT ref FROM refs"), std::vector<std::string>{"c"});
  EXPECT_EQ(fulltext(), std::vector<std::string>{"5|5|כותרת|מטא/מילים"});

  EXPECT_TRUE(body(body_row(5, "2024-05-02")));
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM refs"), "0");
}

// With index_meta NULL, both rows get a NULL body column even though a body text is given, and row
// 1 also gets a NULL title. refresh_fts then yields the very same rows.
TEST_F(Apply, BodyBuildsTheSameFullTextRowAsTheUpkeep) {
  // Index columns as an old file may hold them: absent catalog half, then a title only.
  exec_ok(conn, "INSERT INTO articles (id, title, updated_at) VALUES (1, 't', 'u'), (2, 't', 'u')");
  exec_ok(conn, "UPDATE articles SET index_title = 'כותרת' WHERE id = 2");
  for (std::int64_t id : {1, 2}) ASSERT_TRUE(body(body_row(id, "s")));
  const std::vector<std::string> rows = column(conn,
                                               "SELECT rowid || '|' || quote(title) || '|' || quote(body) FROM "
                                               "articles_fts ORDER BY rowid");
  EXPECT_EQ(rows, (std::vector<std::string>{"1|NULL|NULL", "2|'כותרת'|NULL"}));
  for (std::int64_t id : {1, 2}) ASSERT_TRUE(db::refresh_fts(conn, id));
  EXPECT_EQ(column(conn, "SELECT rowid || '|' || quote(title) || '|' || quote(body) FROM articles_fts ORDER BY rowid"),
            rows);
}

// In deferred mode, upserts write no full-text rows. apply_body writes the row for article 2, and
// prune removes article 3. finish then writes the row still owed to article 1.
TEST_F(Apply, DeferredCatalogRowsGetTheirFullTextRowFromTheBodyOrFromFinish) {
  Applier applier(conn, Applier::FullText::Deferred);
  for (std::int64_t id : {3, 2, 1}) ASSERT_TRUE(applier.upsert_article(catalog_row(id, "s")));
  EXPECT_EQ(fulltext(), std::vector<std::string>{});
  ASSERT_TRUE(applier.apply_body(body_row(2, "s")));
  EXPECT_EQ(fulltext(), std::vector<std::string>{"2|2|כותרת|מטא/גוף"});
  auto removed = applier.prune_articles(std::vector<std::int64_t>{1, 2});
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_TRUE(applier.finish());
  EXPECT_EQ(fulltext(), (std::vector<std::string>{"1|1|כותרת|מטא/", "2|2|כותרת|מטא/גוף"}));
  // A later catalog row of an article with a body waits again, and keeps the body half.
  CatalogRow newer = catalog_row(2, "t");
  newer.index = {"חדש", "מטא חדש"};
  ASSERT_TRUE(applier.upsert_article(newer));
  ASSERT_TRUE(applier.finish());
  EXPECT_EQ(fulltext(), (std::vector<std::string>{"1|1|כותרת|מטא/", "2|2|חדש|מטא חדש/גוף"}));
}

TEST_F(Apply, BodyOfAnAbsentArticleIsDropped) {
  EXPECT_FALSE(body(body_row(9, "s", {{"a", "a", 0}})));
  EXPECT_EQ(scalar(conn,
                   "SELECT (SELECT count(*) FROM articles) + (SELECT count(*) FROM refs) + "
                   "(SELECT count(*) FROM articles_fts)"),
            "0");
}

// Topics are stored once each, so a, b, a becomes a and b. Abbreviations keep their duplicates.
// Each call replaces the earlier contents, and an empty call clears both tables.
TEST_F(Apply, MetaReplacesTopicsOnceEachAndAbbreviationsAsTheyCome) {
  ASSERT_TRUE(replace_meta(conn, {{"old"}, {{"x", "y", "z"}}}));
  ASSERT_TRUE(replace_meta(conn, {{"a", "b", "a"}, {{"ר'", "רבי", "abbr"}, {"ר'", "רבי", "abbr"}}}));
  EXPECT_EQ(column(conn, "SELECT name FROM topics ORDER BY name"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(column(conn, "SELECT abbr || '=' || expansion || '/' || kind FROM abbreviations"),
            (std::vector<std::string>{"ר'=רבי/abbr", "ר'=רבי/abbr"}));
  ASSERT_TRUE(replace_meta(conn, {}));
  EXPECT_EQ(scalar(conn, "SELECT (SELECT count(*) FROM topics) + (SELECT count(*) FROM abbreviations)"), "0");
}

// Builds three articles, each with a body and one ref. Articles 1 and 3 name their own institution
// and article 2 names none. It also adds rows in wanted, topics and kv, which pruning must not
// touch.
class Prune : public Apply {
 protected:
  void SetUp() override {
    for (std::int64_t id : {1, 2, 3}) {
      CatalogRow row = catalog_row(id, "s");
      if (id != 2) row.institution = "מכון " + std::to_string(id);
      upsert(row);
      body(body_row(id, "s", {{"r", "r", 0}}));
    }
    exec_ok(conn,
            "INSERT INTO wanted VALUES ('article', '1'); INSERT INTO topics VALUES ('t'); "
            "INSERT INTO kv VALUES ('cursor', 'c')");
  }
  // Joins the ids with a trailing space, so an empty table gives "".
  std::string ids(const std::string& table, const std::string& id_column) {
    std::string joined;
    for (const std::string& id : column(conn, "SELECT " + id_column + " FROM " + table + " ORDER BY 1"))
      joined += id + " ";
    return joined;
  }
};

TEST_F(Prune, EmptyListRemovesEveryArticleWithItsRowsAndInstitutions) {
  EXPECT_EQ(prune({}), 3u);
  EXPECT_EQ(ids("articles", "id") + "|" + ids("refs", "article_id") + "|" + ids("articles_fts", "rowid") + "|" +
                ids("institutions", "id"),
            "|||");
  // Only articles and what hangs on them go.
  EXPECT_EQ(scalar(conn,
                   "SELECT (SELECT count(*) FROM wanted) || (SELECT count(*) FROM topics) || "
                   "(SELECT count(*) FROM kv)"),
            "111");
}

// A duplicate id and an unknown id 99 in the keep list are harmless, and only article 1 goes. Its
// institution is dropped, and 3's stays.
TEST_F(Prune, KeepsListedArticlesAndTheInstitutionsTheyName) {
  EXPECT_EQ(prune({2, 3, 3, 99}), 1u);
  EXPECT_EQ(ids("articles", "id"), "2 3 ");
  EXPECT_EQ(ids("refs", "article_id"), "2 3 ");
  EXPECT_EQ(ids("articles_fts", "rowid"), "2 3 ");
  EXPECT_EQ(column(conn, "SELECT name FROM institutions"), std::vector<std::string>{"מכון 3"});
}

// Each call prunes against its own list only, not the union of the lists so far. The first call
// removes 3 and the second removes 1. prune({3}) then removes 2 even though 3 is already gone.
TEST_F(Prune, EachCallKeepsOnlyItsOwnList) {
  Applier applier(conn);
  auto first = applier.prune_articles(std::vector<std::int64_t>{1, 2});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 1u);
  auto second = applier.prune_articles(std::vector<std::int64_t>{2});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, 1u);
  EXPECT_EQ(ids("articles", "id"), "2 ");
  EXPECT_EQ(prune({3}), 1u);
  EXPECT_EQ(ids("articles", "id"), "");
}

// With refs dropped, apply_body fails and returns the database's own error text.
TEST_F(Apply, FailureComesBackAsTheDatabaseText) {
  exec_ok(conn, "DROP TABLE refs");
  upsert(catalog_row(1, "s"));
  auto applied = apply_body(conn, body_row(1, "s"));
  ASSERT_FALSE(applied);
  EXPECT_TRUE(applied.error().starts_with("no such table: refs")) << applied.error();
}

}  // namespace
}  // namespace zarvelon::pack
