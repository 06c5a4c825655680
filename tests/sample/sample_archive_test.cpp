// The shipped sample archive, build/archive.zarvelon, imported as the first start imports it:
// every row arrives, and the archive holds what the page shows from it (tractates, responses,
// topics, missing bodies, abbreviations, the search index). Expectations come from the sources
// under sample/, so adding articles needs no change here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "cli/process.hpp"
#include "db/archive.hpp"
#include "pack/pack_file.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// When the build ships another pack under this name, every test here skips with the text below.
constexpr bool ships_sample = ZARVELON_SHIPS_SAMPLE != 0;
constexpr const char* not_the_sample = "archive.zarvelon is the pack named by ZARVELON_SHIPPED_PACK, not the sample";

// Expectations are read from the source tree, so they follow whatever articles sit there.
fs::path sample_dir() { return fs::path(build::source_dir) / "sample"; }
// The pack is looked up beside the built binary.
fs::path sample_pack() { return fs::path(ZARVELON_BINARY).parent_path() / "archive.zarvelon"; }

// json::parse throws on a file that is missing or not JSON, failing whichever test reads it.
json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

struct Sources {
  std::vector<json> articles;  // by id
  json meta;
};

// Only .json entries of the articles folder are read. meta.json sits beside that folder.
Sources read_sources() {
  Sources sources;
  for (const fs::directory_entry& entry : fs::directory_iterator(sample_dir() / "articles"))
    if (entry.path().extension() == ".json") sources.articles.push_back(read_json(entry.path()));
  // directory_iterator gives no set order, so the articles are sorted by their numeric id.
  std::ranges::sort(sources.articles, {}, [](const json& a) { return a["id"].get<std::int64_t>(); });
  sources.meta = read_json(sample_dir() / "meta.json");
  return sources;
}

// Null gives the text NULL and anything else its JSON text, so an id 1001 gives "1001".
std::string text_or_null(const json& value) { return value.is_null() ? "NULL" : value.dump(); }

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::ranges::find(list, value) != list.end();
}

// One import of the pack for the whole suite; the tests only read the archive.
class SampleArchive : public ::testing::Test {
 protected:
  // Runs once for the suite and imports into a fresh folder. A failing ASSERT only returns from
  // this function, leaving result_ null, which SetUp then reports in each test. The connection
  // used for the import is dropped when the function ends, and each test opens its own.
  static void SetUpTestSuite() {
    if (!ships_sample) return;
    sources_ = new Sources(read_sources());
    dir_ = new TempDir();
    auto content = pack::read_pack_file(sample_pack());
    ASSERT_TRUE(content) << sample_pack() << ": " << content.error();
    auto conn = db::open_archive(dir_->path());
    ASSERT_TRUE(conn) << conn.error();
    auto imported = pack::import_pack_file(*conn, std::move(*content));
    ASSERT_TRUE(imported) << imported.error();
    result_ = new pack::ImportResult(*imported);
  }
  // Frees in the reverse order of creation, then clears the pointers.
  static void TearDownTestSuite() {
    delete result_;
    delete dir_;
    delete sources_;
    result_ = nullptr;
    dir_ = nullptr;
    sources_ = nullptr;
  }
  // Skips first when the build does not ship the sample, then opens a new connection to the
  // imported folder for this test.
  void SetUp() override {
    if (!ships_sample) GTEST_SKIP() << not_the_sample;
    ASSERT_NE(result_, nullptr) << "the sample pack did not import";
    auto opened = db::open_archive(dir_->path());
    ASSERT_TRUE(opened) << opened.error();
    conn_.emplace(std::move(*opened));
  }

  db::Connection& conn() { return *conn_; }
  const Sources& sources() const { return *sources_; }
  // The number of source articles flagged body_in_pack, which the import is expected to report as
  // bodies.
  std::size_t bodies_in_pack() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(sources().articles, [](const json& a) { return a["body_in_pack"].get<bool>(); }));
  }

  static Sources* sources_;
  static TempDir* dir_;
  static pack::ImportResult* result_;
  std::optional<db::Connection> conn_;
};

Sources* SampleArchive::sources_ = nullptr;
TempDir* SampleArchive::dir_ = nullptr;
pack::ImportResult* SampleArchive::result_ = nullptr;

// The archive was empty before the import, so every source row counts as added and none as
// updated, removed or skipped. The search table holds a row for each article, whether or not its
// body is present.
TEST_F(SampleArchive, EveryRowArrivesAndNoneIsSkipped) {
  EXPECT_EQ(result_->added, sources().articles.size());
  EXPECT_EQ(result_->updated, 0U);
  EXPECT_EQ(result_->bodies, bodies_in_pack());
  EXPECT_EQ(result_->removed, 0U);
  EXPECT_EQ(result_->skipped_older, 0U);
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles"), std::to_string(sources().articles.size()));
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles_fts"), std::to_string(sources().articles.size()));
  // The page shows the first ten characters of `created` as the file's date.
  ASSERT_GE(result_->created.size(), 10U);
  // kv's imported_at holds the pack's created text.
  EXPECT_EQ(scalar(conn(), "SELECT value FROM kv WHERE key = 'imported_at'"), result_->created);
}

TEST_F(SampleArchive, CatalogColumnsAreTheSources) {
  for (const json& a : sources().articles) {
    const std::string id = a["id"].dump();
    SCOPED_TRACE("article " + id);
    // One JSON array of the catalog columns, with the institution's name joined in. An empty
    // result means the article row is missing.
    const std::string stored =
        scalar(conn(),
               "SELECT json_array(a.title, a.type, a.author_name, a.anonymous, i.name, a.main_source, a.main_ref, "
               "a.masechta, a.daf_sort, json(a.topics), a.summary, a.version, a.responds_to, a.date_hebrew, "
               "a.published_at, a.updated_at, a.views, a.size) "
               "FROM articles a LEFT JOIN institutions i ON i.id = a.institution_id WHERE a.id = " +
                   id);
    ASSERT_NE(stored, "") << "missing";
    // Built in the same order as the SELECT. anonymous is 1 exactly when the source author is
    // null. size is the byte length of the source body_html, which the sources hold even for
    // bodies left out of the pack.
    const json expected = {a["title"],        a["type"],
                           a["author"],       a["author"].is_null() ? 1 : 0,
                           a["institution"],  a["main_source"],
                           a["main_ref"],     a["masechta"],
                           a["daf_sort"],     a["topics"],
                           a["summary"],      a["version"],
                           a["responds_to"],  a["date_hebrew"],
                           a["published_at"], a["updated_at"],
                           a["views"],        a["body_html"].get<std::string>().size()};
    EXPECT_EQ(json::parse(stored), expected);
  }
}

TEST_F(SampleArchive, ArticlesPerTractateAreTheSources) {
  // Source articles counted per tractate, with no tractate counted under NULL as the query's
  // ifnull does. The map's key order and the query's ORDER BY 1 line the two lists up.
  std::map<std::string, int> per_tractate;
  for (const json& a : sources().articles)
    ++per_tractate[a["masechta"].is_null() ? "NULL" : a["masechta"].get<std::string>()];
  std::vector<std::string> expected;
  for (const auto& [slug, count] : per_tractate) expected.push_back(slug + " " + std::to_string(count));
  EXPECT_EQ(
      column(conn(), "SELECT ifnull(masechta, 'NULL') || ' ' || count(*) FROM articles GROUP BY masechta ORDER BY 1"),
      expected);

  // What the tractate pages show: articles without a tractate, several on one daf, whole dafs
  // and single amudim, tractates from several orders.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM articles WHERE masechta IS NULL"), "1");
  // Integer division pairs daf_sort values, with 10 and 11 both giving 5. Each group is what the
  // check takes as one daf, and at least one group must hold two articles.
  EXPECT_EQ(scalar(conn(),
                   "SELECT max(n) >= 2 FROM (SELECT count(*) AS n FROM articles WHERE daf_sort IS NOT NULL "
                   "GROUP BY masechta, daf_sort / 2)"),
            "1");
  // A main_ref ending in a digit names a whole daf. One ending in a digit and then a or b, checked
  // next, names a single amud.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM articles WHERE main_ref GLOB '* *[0-9]'"), "1");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM articles WHERE main_ref GLOB '* *[0-9][ab]'"), "1");
  // Tractate slugs mapped to their order. Each tractate in the archive must be listed here, and
  // the archive must span at least ten tractates and four orders.
  const std::map<std::string, std::string> order_of = {
      {"berakhot", "zeraim"},    {"shabbat", "moed"},        {"eruvin", "moed"},          {"pesachim", "moed"},
      {"shekalim", "moed"},      {"yoma", "moed"},           {"sukkah", "moed"},          {"beitzah", "moed"},
      {"rosh-hashanah", "moed"}, {"taanit", "moed"},         {"megillah", "moed"},        {"moed-katan", "moed"},
      {"chagigah", "moed"},      {"yevamot", "nashim"},      {"ketubot", "nashim"},       {"nedarim", "nashim"},
      {"nazir", "nashim"},       {"sotah", "nashim"},        {"gittin", "nashim"},        {"kiddushin", "nashim"},
      {"bava-kamma", "nezikin"}, {"bava-metzia", "nezikin"}, {"bava-batra", "nezikin"},   {"sanhedrin", "nezikin"},
      {"makkot", "nezikin"},     {"shevuot", "nezikin"},     {"avodah-zarah", "nezikin"}, {"horayot", "nezikin"},
      {"zevachim", "kodashim"},  {"menachot", "kodashim"},   {"chullin", "kodashim"},     {"bekhorot", "kodashim"},
      {"arakhin", "kodashim"},   {"temurah", "kodashim"},    {"keritot", "kodashim"},     {"meilah", "kodashim"},
      {"tamid", "kodashim"},     {"niddah", "taharot"}};
  const std::vector<std::string> tractates =
      column(conn(), "SELECT DISTINCT masechta FROM articles WHERE masechta IS NOT NULL");
  EXPECT_GE(tractates.size(), 10U);
  std::set<std::string> orders;
  for (const std::string& slug : tractates) {
    ASSERT_TRUE(order_of.contains(slug)) << slug;
    orders.insert(order_of.at(slug));
  }
  EXPECT_GE(orders.size(), 4U);
}

TEST_F(SampleArchive, ResponsesKeepTheirChain) {
  for (const json& a : sources().articles) {
    SCOPED_TRACE(a["id"].dump());
    // responds_to matches the source for each article, null included.
    EXPECT_EQ(scalar(conn(), "SELECT responds_to FROM articles WHERE id = " + a["id"].dump()),
              text_or_null(a["responds_to"]));
  }
  // A response to a response, each pointing at an article that is there.
  EXPECT_EQ(scalar(conn(),
                   "SELECT count(*) > 0 FROM articles c JOIN articles b ON b.id = c.responds_to "
                   "JOIN articles a ON a.id = b.responds_to"),
            "1");
  // No response points at an id that is absent.
  EXPECT_EQ(scalar(conn(),
                   "SELECT count(*) FROM articles r WHERE r.responds_to IS NOT NULL "
                   "AND NOT EXISTS (SELECT 1 FROM articles p WHERE p.id = r.responds_to)"),
            "0");
}

TEST_F(SampleArchive, TopicsAreTheMetadataAndEveryArticleTopicIsListed) {
  std::set<std::string> expected;
  for (const json& topic : sources().meta["topics"]) expected.insert(topic.get<std::string>());
  const std::vector<std::string> stored = column(conn(), "SELECT name FROM topics");
  // Equal as sets and equal in size, so the table holds no name twice.
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), expected);
  EXPECT_EQ(stored.size(), expected.size());

  // json_each expands each article's topics array, and no element may be missing from the topics
  // table.
  EXPECT_EQ(scalar(conn(),
                   "SELECT count(*) FROM articles a, json_each(a.topics) t "
                   "WHERE t.value NOT IN (SELECT name FROM topics)"),
            "0");
  // Names that must survive the "#/topics/" route's percent-encoding.
  for (const char* mark : {"/", "?"}) {
    SCOPED_TRACE(mark);
    // Counts articles with a topic containing the mark; instr gives 0 where it is absent.
    EXPECT_EQ(scalar(conn(), std::string("SELECT count(*) > 0 FROM articles a, json_each(a.topics) t "
                                         "WHERE instr(t.value, '") +
                                 mark + "') > 0"),
              "1");
  }
  // A topic shared across tractates.
  EXPECT_EQ(scalar(conn(),
                   "SELECT max(n) >= 2 FROM (SELECT count(DISTINCT a.masechta) AS n "
                   "FROM articles a, json_each(a.topics) t GROUP BY t.value)"),
            "1");
}

// Ids whose bodies stay out of the pack, in id order because the sources are sorted by id. They
// must be exactly the rows with a null body_html.
TEST_F(SampleArchive, BodiesLeftOutOfThePackAreMissing) {
  std::vector<std::string> left_out;
  for (const json& a : sources().articles)
    if (!a["body_in_pack"].get<bool>()) left_out.push_back(a["id"].dump());
  ASSERT_FALSE(left_out.empty()) << "the sample needs articles whose bodies the page must ask for";
  EXPECT_EQ(column(conn(), "SELECT id FROM articles WHERE body_html IS NULL ORDER BY id"), left_out);
  // The catalog still knows their size, which the article view shows in place of the body.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles WHERE body_html IS NULL AND size = 0"), "0");
  // No reference rows exist for those articles.
  EXPECT_EQ(scalar(conn(),
                   "SELECT count(*) FROM refs r JOIN articles a ON a.id = r.article_id "
                   "WHERE a.body_html IS NULL"),
            "0");
}

TEST_F(SampleArchive, StoredBodiesAndReferencesAreTheSources) {
  for (const json& a : sources().articles) {
    if (!a["body_in_pack"].get<bool>()) continue;
    const std::string id = a["id"].dump();
    SCOPED_TRACE("article " + id);
    EXPECT_EQ(scalar(conn(), "SELECT body_html FROM articles WHERE id = " + id), a["body_html"].get<std::string>());
    // The plain body_text is filled and holds no '<', so the markup has been stripped from it.
    EXPECT_NE(scalar(conn(), "SELECT body_text FROM articles WHERE id = " + id), "");
    EXPECT_EQ(scalar(conn(), "SELECT instr(body_text, '<') FROM articles WHERE id = " + id), "0");
    // The article's reference rows in position order, as one JSON array of objects, must equal the
    // source's refs.
    const json refs = json::parse(
        scalar(conn(),
               "SELECT json_group_array(json_object('ref', ref, 'source_text', source_text, 'is_main', is_main)) "
               "FROM (SELECT * FROM refs WHERE article_id = " +
                   id + " ORDER BY position)"));
    EXPECT_EQ(refs, a["refs"]);
  }
  // The article view's cases: a source with a Sefaria reference and one without, a main source.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM refs WHERE ref IS NULL"), "1");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM refs WHERE ref IS NOT NULL AND is_main = 0"), "1");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM refs WHERE is_main = 1"), "1");
  // A table of contents of both levels, a heading with an apostrophe entity, footnotes.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM articles WHERE body_html LIKE '%<h2>%<h3>%'"), "1");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM articles WHERE body_html GLOB '*<h[23]>[^<]*&#39;*</h[23]>*'"),
            "1");
  // A footnote as the article view draws it: a checkbox inside a span of class fn, with the note
  // in a nested fn-body span.
  EXPECT_EQ(scalar(conn(),
                   "SELECT count(*) > 0 FROM articles WHERE body_html LIKE "
                   "'%<span class=\"fn\"><input type=\"checkbox\"%<span class=\"fn-body\">%</span></span>%'"),
            "1");
}

// Each check needs only one article showing the case: several types, a version above 1, read
// counts, an anonymous author and no institution.
TEST_F(SampleArchive, CatalogShowsTypesVersionsAndReadCounts) {
  EXPECT_EQ(scalar(conn(), "SELECT count(DISTINCT type) > 1 FROM articles"), "1");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM articles WHERE version > 1"), "1");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM articles WHERE views > 0"), "1");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM articles WHERE anonymous = 1"), "1");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) > 0 FROM articles WHERE institution_id IS NULL"), "1");
}

TEST_F(SampleArchive, AbbreviationsArriveInEveryQuoteStyle) {
  std::vector<std::string> expected;
  for (const json& a : sources().meta["abbreviations"])
    expected.push_back(json::array({a["abbr"], a["expansion"], a["kind"]}).dump());
  // Compared in the order meta lists them, while the query has no ORDER BY.
  EXPECT_EQ(column(conn(), "SELECT json_array(abbr, expansion, kind) FROM abbreviations"), expected);

  // Stored as written; the page normalises both sides when it loads them.
  for (const char* quote : {"\u05F4" /* gershayim */, "\"", "\u05F3\u05F3" /* two gereshes */, "\u201D"}) {
    SCOPED_TRACE(quote);
    // Each listed quote mark appears in at least one stored abbreviation.
    EXPECT_EQ(
        scalar(conn(), std::string("SELECT count(*) > 0 FROM abbreviations WHERE instr(abbr, '") + quote + "') > 0"),
        "1");
  }
  // Two lookups by the written form return the expansion stored for it.
  EXPECT_EQ(scalar(conn(), "SELECT expansion FROM abbreviations WHERE abbr = 'ב״מ'"), "בבא מציעא");
  EXPECT_EQ(scalar(conn(), "SELECT expansion FROM abbreviations WHERE abbr = 'קו״ח'"), "קל וחומר");
}

// The index holds the normal form: no final letters, no quote marks. The page's search writes
// its words the same way, so these are expressions it sends.
TEST_F(SampleArchive, FullTextFindsArticlesByTheirNormalForm) {
  // Runs a MATCH with the expression spliced into the SQL string, so the expressions here carry no
  // single quote. Returns the matching article ids in order.
  const auto found = [&](const std::string& match) {
    return column(conn(),
                  "SELECT article_id FROM articles_fts WHERE articles_fts MATCH '" + match + "' ORDER BY article_id");
  };
  // A body word that ends in a final letter, and an abbreviation written with gershayim in the body.
  EXPECT_TRUE(contains(found(R"("חולקימ" *)"), "1001"));
  EXPECT_TRUE(found(R"("חולקים" *)").empty());
  // The abbreviation is found without its quote mark, as the index stores it.
  EXPECT_TRUE(contains(found(R"("במ")"), "1001"));
  // The phrase that the search adds for ב״מ.
  EXPECT_TRUE(contains(found(R"("בבא מציעא")"), "1001"));
  // Words of a footnote are searchable too.
  EXPECT_TRUE(contains(found(R"("בטליתו")"), "1001"));

  // An article without its body is found by its catalog text only.
  const std::string missing = scalar(conn(), "SELECT min(id) FROM articles WHERE body_html IS NULL");
  EXPECT_EQ(scalar(conn(), "SELECT body FROM articles_fts WHERE article_id = " + missing),
            scalar(conn(), "SELECT index_meta || char(10) FROM articles WHERE id = " + missing));
  // Every article has its title and meta index columns, and every stored body has its body index.
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles WHERE index_title IS NULL OR index_meta IS NULL"), "0");
  EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM articles WHERE body_html IS NOT NULL AND index_body IS NULL"), "0");
}

TEST(SampleArchiveImportMode, PrintsTheImportResult) {
  if (!ships_sample) GTEST_SKIP() << not_the_sample;
  // Derives the expected output from the sources alone: the body count and the latest updated_at.
  const Sources sources = read_sources();
  std::size_t bodies = 0;
  std::string latest;
  for (const json& a : sources.articles) {
    bodies += a["body_in_pack"].get<bool>() ? 1 : 0;
    // A plain string max works because the timestamps share one fixed-width form, so text order is
    // time order.
    latest = std::max(latest, a["updated_at"].get<std::string>());
  }
  ASSERT_EQ(latest.size(), 19U);
  // created is latest with the character at position 10 replaced by T and a Z appended; for
  // example, 2025-03-01 00:00:00 becomes 2025-03-01T00:00:00Z.
  std::string created = latest;
  created[10] = 'T';
  created += 'Z';

  TempDir work;
  // Runs the program's import mode on the shipped pack into a fresh folder.
  const ProcessResult run = run_zarvelon({"--import", sample_pack().string(), (work / "archive").string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The one line on stdout is the result as JSON with its keys in this order, and nothing goes to
  // stderr.
  EXPECT_EQ(run.out, R"({"created":")" + created + R"(","added":)" + std::to_string(sources.articles.size()) +
                         R"(,"updated":0,"bodies":)" + std::to_string(bodies) + R"(,"removed":0,"skipped_older":0})" +
                         "\n");
}

}  // namespace
}  // namespace zarvelon::testing
