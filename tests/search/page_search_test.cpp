// The page's full-text search finds the same articles in the same order with the same
// scores after the full-text changes (the join on the full-text row key, the prefix index,
// this program's bm25 and the memory-mapped read-only connection) as before them, on a
// seeded synthetic archive and on one whose full-text rows had SQLite's own rowids; an
// archive from before the prefix index gets it when opened; and scores follow the commits
// of another connection.
#include "page_search.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bare_load.hpp"
#include "db/archive.hpp"
#include "db/fts_rank.hpp"
#include "db/query.hpp"
#include "db/read_only.hpp"
#include "db/settings.hpp"
#include "support/temp_dir.hpp"
#include "synthetic.hpp"

namespace zarvelon {
namespace {

using Json = nlohmann::json;

// The table as files from before the prefix index have it.
constexpr std::string_view old_fulltext_sql =
    "CREATE VIRTUAL TABLE articles_fts USING fts5(title, body, article_id UNINDEXED, "
    "tokenize = 'unicode61 remove_diacritics 0')";
// The page's statement with the score beside each id.
constexpr std::string_view scored_search_sql =
    "SELECT a.id AS id, bm25(articles_fts, 4.0, 1.0) AS score FROM articles_fts JOIN articles a ON a.id = "
    "articles_fts.article_id WHERE articles_fts MATCH ? AND a.status = 'published' ORDER BY bm25(articles_fts, 4.0, "
    "1.0) LIMIT 500";

struct Hit {
  std::int64_t id;
  double score;
};

Json read_fixture() {
  std::ifstream in(std::string(ZARVELON_TEST_FIXTURES) + "/search/page_matches.json");
  return Json::parse(in);
}

db::Connection open_plain(const std::filesystem::path& dir) {
  auto conn = db::Connection::open(db::archive_path(dir), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(conn) << conn.error();
  return std::move(*conn);
}

std::vector<Hit> plain_hits(db::Connection& conn, std::string_view sql, const std::string& match) {
  std::vector<Hit> hits;
  auto stmt = db::Statement::prepare(conn, sql);
  EXPECT_TRUE(stmt) << stmt.error();
  if (!stmt) return hits;
  EXPECT_TRUE(stmt->bind(1, match));
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error();
    if (!row || !*row) break;
    hits.push_back({stmt->column_int64(0), stmt->column_count() > 1 ? stmt->column_double(1) : 0.0});
  }
  return hits;
}

std::vector<Hit> query_hits(db::Connection& reader, std::string_view sql, const std::string& match) {
  std::vector<Hit> hits;
  auto rows = db::run_query(reader, sql, {Json(match)});
  EXPECT_TRUE(rows) << rows.error();
  if (!rows) return hits;
  for (const Json& row : *rows) hits.push_back({row["id"].get<std::int64_t>(), row.value("score", 0.0)});
  return hits;
}

std::vector<std::int64_t> ids_of(const std::vector<Hit>& hits) {
  std::vector<std::int64_t> ids;
  for (const Hit& hit : hits) ids.push_back(hit.id);
  return ids;
}

void expect_same_scores(const std::vector<Hit>& expected, const std::vector<Hit>& actual) {
  ASSERT_EQ(ids_of(expected), ids_of(actual));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double scale = std::max(std::abs(expected[i].score), 1e-300);
    EXPECT_LE(std::abs(expected[i].score - actual[i].score) / scale, 1e-9)
        << "row " << i << ": " << expected[i].score << " vs " << actual[i].score;
  }
}

// Makes an archive whose full-text table is the one from before the prefix index.
void make_old_archive(const std::filesystem::path& dir, const bench::SyntheticArchive& archive) {
  auto conn = db::open_archive(dir);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->execute_batch("DROP TABLE articles_fts"));
  ASSERT_TRUE(conn->execute_batch(old_fulltext_sql));
  auto loaded = bench::bare_load(*conn, archive);
  ASSERT_TRUE(loaded) << loaded.error();
}

std::string fulltext_definition(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, "SELECT sql FROM sqlite_schema WHERE name = 'articles_fts'");
  if (!stmt) return stmt.error();
  auto row = stmt->step();
  return row && *row ? stmt->column_text(0) : std::string();
}

bench::SyntheticOptions small_archive(std::size_t articles) {
  bench::SyntheticOptions options;
  options.articles = articles;
  options.seed = 1;
  options.min_body_bytes = 300;
  options.max_body_bytes = 3000;
  return options;
}

class PageSearch : public ::testing::Test {
 protected:
  struct Search {
    std::string kind;
    std::string text;
    std::string match;
    std::vector<Hit> before_ids;     // the statement joined on article_id
    std::vector<Hit> before_scored;  // with the score beside each id
  };

  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    archive_ = new bench::SyntheticArchive(small_archive(1500));
    make_old_archive(dir_->path(), *archive_);
    fixture_ = new Json(read_fixture());
    searches_ = new std::vector<Search>;
    db::Connection before = open_plain(dir_->path());
    old_definition_ = new std::string(fulltext_definition(before));
    for (const Json& search : (*fixture_)["searches"]) {
      const std::string match = search["match"];
      searches_->push_back({search["kind"], search["text"], match,
                            plain_hits(before, bench::fulltext_search_by_article_id_sql, match),
                            plain_hits(before, scored_search_sql, match)});
    }
  }
  static void TearDownTestSuite() {
    delete searches_;
    delete fixture_;
    delete archive_;
    delete old_definition_;
    delete dir_;
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline bench::SyntheticArchive* archive_ = nullptr;
  static inline Json* fixture_ = nullptr;
  static inline std::vector<Search>* searches_ = nullptr;
  static inline std::string* old_definition_ = nullptr;
};

TEST_F(PageSearch, FixtureMatchesWereMadeWithThisArchivesAbbreviations) {
  Json rows = Json::array();
  for (const pack::Abbreviation& row : archive_->meta().abbreviations) rows.push_back({row.abbr, row.expansion});
  EXPECT_EQ((*fixture_)["abbreviations"], rows) << "run tests/fixtures/search/make_page_matches.mjs again";
}

TEST_F(PageSearch, SameArticlesSameOrderSameScoresAfterTheChanges) {
  {
    auto opened = db::open_archive(dir_->path());  // gives the file its prefix index
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(old_definition_->find("prefix"), std::string::npos);
    EXPECT_NE(fulltext_definition(*opened).find("prefix = '1 2'"), std::string::npos);
  }
  auto reader = db::open_read_only(dir_->path());
  ASSERT_TRUE(reader) << reader.error();
  std::size_t ties = 0;
  for (const Search& search : *searches_) {
    SCOPED_TRACE(search.kind + ": " + search.text);
    EXPECT_FALSE(search.before_ids.empty()) << "the search should find something in the archive";
    EXPECT_EQ(ids_of(search.before_ids), ids_of(query_hits(*reader, bench::fulltext_search_sql, search.match)));
    EXPECT_EQ(ids_of(search.before_ids),
              ids_of(query_hits(*reader, bench::fulltext_search_by_article_id_sql, search.match)));
    EXPECT_EQ(ids_of(search.before_ids), ids_of(search.before_scored));
    expect_same_scores(search.before_scored, query_hits(*reader, scored_search_sql, search.match));
    // FTS5 gives its rows in rowid order (the article id here) and the sort keeps that
    // order among equal scores; equal scores stay equal, so the order holds after too.
    for (std::size_t i = 1; i < search.before_scored.size(); ++i) {
      if (search.before_scored[i].score != search.before_scored[i - 1].score) continue;
      ++ties;
      EXPECT_LT(search.before_scored[i - 1].id, search.before_scored[i].id);
    }
  }
  EXPECT_GT(ties, 0u) << "the searches should include equal scores";
  RecordProperty("tied_neighbours", static_cast<int>(ties));
}

TEST_F(PageSearch, TheRankFunctionReplacesTheBuiltInOnlyWhereRegistered) {
  auto registered = db::Connection::open(db::archive_path(dir_->path()), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(registered);
  ASSERT_TRUE(db::register_fts_rank(*registered));
  // A statement that is not the page's: a single-column weight and a NOT, through both.
  const std::string match = "\"דינ\" * NOT \"ברייתא\" *";
  const std::string sql =
      "SELECT rowid AS id, bm25(articles_fts, 2.5) AS score FROM articles_fts WHERE articles_fts MATCH ? "
      "ORDER BY score, rowid";
  db::Connection plain = open_plain(dir_->path());
  const std::vector<Hit> expected = plain_hits(plain, sql, match);
  ASSERT_FALSE(expected.empty());
  expect_same_scores(expected, plain_hits(*registered, sql, match));
}

// A file that another program wrote: its full-text rows carry SQLite's own rowids, in an
// order unrelated to the articles, and one article has an older row beside its newest one.
// Opened through open_archive, the page's search joined on the rowid finds what the
// statement joined on article_id finds, in the same order.
TEST_F(PageSearch, RowsWithSQLitesOwnRowidsAreKeyedOnOpenAndFoundAlike) {
  testing::TempDir dir;
  make_old_archive(dir.path(), bench::SyntheticArchive(small_archive(400)));
  {
    auto conn = db::Connection::open(db::archive_path(dir.path()), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(R"sql(
        CREATE TABLE copied AS SELECT title, body, article_id FROM articles_fts;
        DELETE FROM articles_fts;
        INSERT INTO articles_fts (title, body, article_id) VALUES ('זזקקישן', 'זזקקישן', 7);
        INSERT INTO articles_fts (title, body, article_id)
          SELECT title, body, article_id FROM copied ORDER BY (article_id * 7919) % 401;
        DROP TABLE copied;
      )sql"));
    auto scattered = db::Statement::prepare(*conn, "SELECT count(*) FROM articles_fts WHERE rowid = article_id");
    ASSERT_TRUE(scattered && *scattered->step());
    ASSERT_LT(scattered->column_int64(0), 10) << "the rows should not be keyed before the file is opened";
  }
  {
    auto opened = db::open_archive(dir.path());
    ASSERT_TRUE(opened) << opened.error();
  }
  auto reader = db::open_read_only(dir.path());
  ASSERT_TRUE(reader) << reader.error();
  auto keyed = db::run_query(*reader, "SELECT count(*) AS n, sum(rowid = article_id) AS k FROM articles_fts", {});
  ASSERT_TRUE(keyed) << keyed.error();
  EXPECT_EQ((*keyed)[0]["n"], 400);
  EXPECT_EQ((*keyed)[0]["k"], 400);
  // Only the article's newest row is left: the older text finds nothing.
  EXPECT_TRUE(query_hits(*reader, bench::fulltext_search_sql, "\"זזקקישן\"").empty());
  std::size_t found = 0;
  for (const Search& search : *searches_) {
    SCOPED_TRACE(search.kind + ": " + search.text);
    const std::vector<Hit> expected = query_hits(*reader, bench::fulltext_search_by_article_id_sql, search.match);
    found += expected.size();
    EXPECT_EQ(ids_of(expected), ids_of(query_hits(*reader, bench::fulltext_search_sql, search.match)));
  }
  EXPECT_GT(found, 0u);
}

// --- the prefix index on open ----------------------------------------------------------

TEST(PrefixIndex, AnOldFileGetsTheIndexWithEveryRowKept) {
  testing::TempDir dir;
  make_old_archive(dir.path(), bench::SyntheticArchive(small_archive(40)));
  const std::string rows_sql = "SELECT rowid, title, body, article_id FROM articles_fts ORDER BY rowid";
  const auto dump = [&](db::Connection& conn) {
    std::vector<std::string> rows;
    auto stmt = db::Statement::prepare(conn, rows_sql);
    while (stmt && *stmt->step()) {
      rows.push_back(std::to_string(stmt->column_int64(0)) + "|" + stmt->column_text(1) + "|" + stmt->column_text(2) +
                     "|" + stmt->column_text(3));
    }
    return rows;
  };
  std::vector<std::string> before;
  {
    db::Connection plain = open_plain(dir.path());
    before = dump(plain);
  }
  ASSERT_EQ(before.size(), 40u);
  auto conn = db::open_archive(dir.path());
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_NE(fulltext_definition(*conn).find("prefix = '1 2'"), std::string::npos);
  EXPECT_EQ(dump(*conn), before);
  auto integrity = db::Statement::prepare(*conn, "INSERT INTO articles_fts (articles_fts) VALUES ('integrity-check')");
  ASSERT_TRUE(integrity);
  EXPECT_TRUE(integrity->run());
  auto leftovers = db::Statement::prepare(*conn, "SELECT count(*) FROM sqlite_schema WHERE name LIKE '%prefixed%'");
  ASSERT_TRUE(leftovers && *leftovers->step());
  EXPECT_EQ(leftovers->column_int64(0), 0);
}

TEST(PrefixIndex, OpeningAgainRebuildsNothingAndNewerFilesStayAsTheyAre) {
  testing::TempDir dir;
  make_old_archive(dir.path(), bench::SyntheticArchive(small_archive(10)));
  const auto data_root = [&](db::Connection& conn) {
    auto stmt = db::Statement::prepare(conn, "SELECT rootpage FROM sqlite_schema WHERE name = 'articles_fts_data'");
    return stmt && *stmt->step() ? stmt->column_int64(0) : -1;
  };
  std::int64_t root = 0;
  {
    auto first = db::open_archive(dir.path());
    ASSERT_TRUE(first);
    root = data_root(*first);
  }
  auto second = db::open_archive(dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(data_root(*second), root);

  testing::TempDir newer;
  make_old_archive(newer.path(), bench::SyntheticArchive(small_archive(5)));
  {
    auto conn = db::Connection::open(db::archive_path(newer.path()), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn && conn->execute_batch("PRAGMA user_version = 5"));
  }
  auto opened = db::open_archive(newer.path());
  ASSERT_TRUE(opened);
  EXPECT_EQ(fulltext_definition(*opened).find("prefix"), std::string::npos);
}

// --- scores and commits of another connection --------------------------------------------

// Adds the marker word to the bodies of `count` more articles, in one transaction, as a
// batch of bodies does.
void mark_bodies(db::Connection& writer, std::int64_t first, std::int64_t count, std::string_view marker) {
  auto tx = db::Transaction::begin(writer);
  ASSERT_TRUE(tx);
  for (std::int64_t id = first; id < first + count; ++id) {
    auto update =
        db::Statement::prepare(writer, "UPDATE articles SET index_body = index_body || ' ' || ?2 WHERE id = ?1");
    ASSERT_TRUE(update);
    ASSERT_TRUE(update->bind(1, id) && update->bind(2, marker));
    ASSERT_TRUE(update->run());
    ASSERT_TRUE(db::refresh_fts(writer, id));
  }
  ASSERT_TRUE(tx->commit());
}

TEST(RankAndCommits, ScoresFollowEveryCommitOfAnotherConnection) {
  testing::TempDir dir;
  const bench::SyntheticArchive archive(small_archive(300));
  {
    auto conn = db::open_archive(dir.path());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(bench::bare_load(*conn, archive));
  }
  auto reader = db::open_read_only(dir.path());
  ASSERT_TRUE(reader) << reader.error();
  auto writer = db::open_archive(dir.path());
  ASSERT_TRUE(writer);
  db::Connection plain = open_plain(dir.path());
  const std::string marker = "זזקקמרק";
  const std::vector<std::string> words = {marker, archive.words()[23]};
  const std::string match = bench::match_expression(words);
  const std::int64_t first_id = archive.id(0);
  // Each batch changes how many rows hold the marker, so a document count kept from an
  // earlier state would change the scores.
  for (std::int64_t batch = 0; batch < 6; ++batch) {
    SCOPED_TRACE("after batch " + std::to_string(batch));
    mark_bodies(*writer, first_id + batch * 30, 30, marker);
    const std::vector<Hit> expected = plain_hits(plain, scored_search_sql, match);
    EXPECT_FALSE(expected.empty());
    expect_same_scores(expected, query_hits(*reader, scored_search_sql, match));
  }

  // While a writer commits batch after batch: every search succeeds and finds only
  // articles that hold the marker, never fewer than were committed before it began.
  std::atomic<std::int64_t> committed{180};
  std::thread sync([&] {
    auto conn = db::open_archive(dir.path());
    ASSERT_TRUE(conn);
    for (std::int64_t next = 180; next + 10 <= 300; next += 10) {
      mark_bodies(*conn, first_id + next, 10, marker);
      committed = next + 10;
    }
  });
  const std::string marker_match = bench::match_expression(std::vector<std::string>{marker});
  for (int search = 0; search < 40; ++search) {
    const std::int64_t floor = committed;
    const std::vector<Hit> hits = query_hits(*reader, scored_search_sql, marker_match);
    EXPECT_GE(static_cast<std::int64_t>(hits.size()), floor);
    for (const Hit& hit : hits) EXPECT_LT(hit.id, first_id + 300);
  }
  sync.join();
  expect_same_scores(plain_hits(plain, scored_search_sql, marker_match),
                     query_hits(*reader, scored_search_sql, marker_match));
  EXPECT_EQ(query_hits(*reader, scored_search_sql, marker_match).size(), 300u);
}

}  // namespace
}  // namespace zarvelon
