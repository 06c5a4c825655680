/*
 * Checks a seeded generator of fake archive articles against what the rest of the program expects
 * of real ones. Each article is rebuilt from the seed and its index alone, and must carry a
 * catalog row and a body whose search texts are in the Hebrew normal form. Its JSON must read back
 * through the pack readers unchanged, and bare_load must put it in a database that the page's own
 * full-text SQL and match expression can search. The helpers at the top build small options and
 * serialize or decode single articles for these checks.
 */
#include "synthetic.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "bare_load.hpp"
#include "db/archive.hpp"
#include "db/query.hpp"
#include "db/read_only.hpp"
#include "pack/records_json.hpp"
#include "page_search.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::bench {
namespace {

using testing::scalar;
using testing::TempDir;

// Only the count and seed are set; the shape test compares against the other defaults, such as the
// body size bounds and the first id.
SyntheticOptions small(std::size_t articles, std::uint64_t seed = 7) {
  SyntheticOptions options;
  options.articles = articles;
  options.seed = seed;
  return options;
}

// One article becomes a one-row catalog followed by its body, so two articles compare equal only
// if both parts match.
std::string article_json(const SyntheticArchive& archive, std::size_t index) {
  const SyntheticArticle a = archive.article(index);
  return to_json(pack::Catalog{1, "", {a.catalog}, {}}) + to_json(pack::Bodies{{a.body}});
}

TEST(SyntheticArchive, TheSameSeedMakesTheSameArticlesInAnyOrder) {
  const SyntheticArchive first(small(50));
  const SyntheticArchive again(small(50));
  const SyntheticArchive other(small(50, 8));
  // Asking for 49 before 3 shows that an article depends on the seed and its index alone, not on
  // which articles were made first.
  EXPECT_EQ(article_json(first, 49), article_json(again, 49));
  EXPECT_EQ(article_json(first, 3), article_json(again, 3));
  EXPECT_NE(article_json(first, 3), article_json(other, 3));
  EXPECT_NE(article_json(first, 3), article_json(first, 4));
}

// Whether `text` holds a code point for which `test` is true.
template <class Test>
bool has_code_point(std::string_view text, Test test) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Decodes by the lead byte alone, so the text must be well-formed UTF-8. For ש, bytes D7 A9:
    // lead 0xD7 gives length 2, the mask 0xFF >> 3 keeps 0x17, and (0x17 << 6) | 0x29 is U+05E9.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    if (test(code)) return true;
    at += length;
  }
  return false;
}

bool final_letter(char32_t c) { return c == U'ך' || c == U'ם' || c == U'ן' || c == U'ף' || c == U'ץ'; }

// Final letters, points and quote marks: none may survive into the search texts.
bool outside_normal_form(char32_t c) {
  // 0x05F3 and 0x05F4 are geresh and gershayim, the Hebrew quote marks; the range and the other
  // single values are points and accents.
  return final_letter(c) || (c >= 0x0591 && c <= 0x05BD) || c == 0x05BF || c == 0x05C1 || c == 0x05C2 || c == 0x05C4 ||
         c == 0x05C5 || c == 0x05C7 || c == 0x05F3 || c == 0x05F4 || c == U'"' || c == U'\'';
}

TEST(SyntheticArchive, ArticlesHaveTheShapeOfTheRealOnes) {
  SyntheticOptions options = small(60);
  const SyntheticArchive archive(options);
  std::set<std::string> slugs;
  std::size_t responses = 0;
  std::size_t footnotes = 0;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    SCOPED_TRACE(i);
    const SyntheticArticle a = archive.article(i);
    const pack::CatalogRow& row = a.catalog;
    EXPECT_EQ(row.id, archive.id(i));
    EXPECT_EQ(a.body.id, row.id);
    EXPECT_GE(a.body.body_text.size(), options.min_body_bytes);
    EXPECT_LT(a.body.body_text.size(), options.max_body_bytes + 4000);  // the last paragraph may run over
    // The recorded size is that of the HTML, not of the plain text.
    EXPECT_EQ(row.size, static_cast<std::int64_t>(a.body.body_html.size()));
    EXPECT_EQ(a.body.updated_at, row.updated_at);
    EXPECT_GE(row.updated_at, *row.published_at);
    // The search texts are in normal form; the displayed texts are as written.
    for (const std::string* text : {&row.index.title, &row.index.body, &a.body.index_body})
      EXPECT_FALSE(has_code_point(*text, outside_normal_form)) << *text;
    EXPECT_EQ(row.index.title, normalize_hebrew(row.title));
    EXPECT_TRUE(a.body.index_body.starts_with(normalize_hebrew(a.body.body_text)));
    // The displayed body must still hold a final letter, so their absence from the search texts
    // comes from normalizing, not from never being generated.
    EXPECT_TRUE(has_code_point(a.body.body_text, final_letter));
    EXPECT_TRUE(a.body.body_html.starts_with("<h2>"));
    footnotes += a.body.body_html.find("<span class=\"fn-body\">") != std::string::npos;
    if (row.main_ref) {
      std::smatch parts;
      // A reference is a one- or two-word tractate name, a daf number and an optional side letter.
      ASSERT_TRUE(std::regex_match(*row.main_ref, parts, std::regex("([A-Z][a-z]+(?: [A-Z][a-z]+)?) (\\d+)([ab]?)")))
          << *row.main_ref;
      const std::int64_t daf = std::stoll(parts[2]);
      EXPECT_GE(daf, 2);
      // daf_sort counts sides: 12b gives 12 * 2 + 1 = 25, while 12a or a bare 12 gives 24.
      EXPECT_EQ(*row.daf_sort, daf * 2 + (parts[3] == "b" ? 1 : 0));
      ASSERT_FALSE(a.body.refs.empty());
      EXPECT_EQ(a.body.refs[0].ref, row.main_ref);
      EXPECT_EQ(a.body.refs[0].source_text, row.main_source);
      EXPECT_EQ(a.body.refs[0].is_main, 1);
      slugs.insert(*row.masechta);
    } else {
      // Without a main reference, none of the fields derived from it may be set.
      EXPECT_FALSE(row.masechta || row.daf_sort || row.main_source);
    }
    if (row.responds_to) {
      ++responses;
      // A response points back only, to an earlier article within this archive's ids.
      EXPECT_LT(*row.responds_to, row.id);
      EXPECT_GE(*row.responds_to, options.first_id);
    }
  }
  // Over 60 articles these floors show that tractates, responses and footnotes vary rather than
  // one shape repeating.
  EXPECT_GT(slugs.size(), 10u);
  EXPECT_GT(responses, 0u);
  EXPECT_GT(footnotes, 10u);
}

TEST(SyntheticArchive, NormalFormMatchesThePages) {
  EXPECT_EQ(normalize_hebrew("חֲזָקָה דְּמֵעִיקָּרָא בִּכְתֻבּוֹת י״ב"), "חזקה דמעיקרא בכתבות יב");
  // Points and gershayim vanish, ASCII quotes and geresh marks are dropped, final ם and ץ become מ
  // and צ, the maqaf becomes a space and Latin letters are lowercased.
  EXPECT_EQ(normalize_hebrew("ב\"מ ב׳׳מ שלום ארץ על־פי ABC"), "במ במ שלומ ארצ על פי abc");
}

TEST(SyntheticArchive, ItsJsonReadsBackAsTheSameRecords) {
  const SyntheticArchive archive(small(12));
  const pack::Pack whole = archive.pack();
  const std::string json = to_json(whole);
  std::ostringstream streamed;
  // Streaming the pack must give the very bytes of serializing it whole.
  write_pack_json(streamed, archive);
  EXPECT_EQ(streamed.str(), json);

  auto pack_read = pack::read_pack(json);
  ASSERT_TRUE(pack_read) << pack_read.error();
  EXPECT_EQ(pack_read->format, "zarvelon-pack");
  EXPECT_EQ(pack_read->version, 2);
  EXPECT_EQ(pack_read->catalog.size(), 12u);
  EXPECT_EQ(to_json(*pack_read), json);

  auto catalog = pack::read_catalog(to_json(archive.catalog()));
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(to_json(*catalog), to_json(archive.catalog()));
  const std::vector<std::int64_t> wanted = {3, 99, 1};
  // Of ids 3, 99 and 1 the test expects two rows back, 3 then 1: 99 yields none and the asked
  // order is kept.
  auto bodies = pack::read_bodies(to_json(archive.bodies(wanted)));
  ASSERT_TRUE(bodies) << bodies.error();
  ASSERT_EQ(bodies->rows.size(), 2u);
  EXPECT_EQ(bodies->rows[0].id, 3);
  EXPECT_EQ(bodies->rows[1].id, 1);
  auto meta = pack::read_meta(to_json(archive.meta()));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(to_json(*meta), to_json(archive.meta()));
  EXPECT_FALSE(meta->abbreviations.empty());
}

TEST(SyntheticArchive, ABareLoadIsSearchableTheWayThePageSearches) {
  TempDir tmp;
  const SyntheticArchive archive(small(40));
  {
    auto conn = db::open_archive(tmp.path());
    ASSERT_TRUE(conn) << conn.error();
    auto loaded = bare_load(*conn, archive);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM articles WHERE body_html IS NOT NULL"), "40");
    // Each article has exactly one full-text row, stored under its own id.
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM articles_fts WHERE rowid = article_id"), "40");
    EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM refs WHERE is_main = 1"),
              scalar(*conn, "SELECT count(*) FROM articles WHERE main_ref IS NOT NULL"));
  }
  auto reader = db::open_read_only(tmp.path());
  ASSERT_TRUE(reader) << reader.error();
  const SyntheticArticle a = archive.article(17);
  // The first word of the normalized title, or the whole title when it has no space, since find
  // then gives npos.
  const std::string title_word = a.catalog.index.title.substr(0, a.catalog.index.title.find(' '));
  auto hits = db::run_query(*reader, fulltext_search_sql, {match_expression(std::vector{title_word})});
  ASSERT_TRUE(hits) << hits.error();
  bool found = false;
  for (const auto& hit : *hits) found = found || hit["id"] == a.catalog.id;
  EXPECT_TRUE(found);
  // hit_rows_sql(2) takes two ids, and both 17 and 18 must yield a row.
  auto rows = db::run_query(*reader, hit_rows_sql(2), {17, 18});
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 2u);
}

TEST(PageSearch, MatchExpressionHasEveryPrefixedForm) {
  const std::string expression = match_expression(std::vector<std::string>{"חזקה", "12"});
  EXPECT_TRUE(expression.starts_with("(\"חזקה\" * OR \"וחזקה\" * OR \"החזקה\" *")) << expression;
  // Each Hebrew word becomes an OR group of prefixed forms and the groups are joined by AND; the
  // number gets no extra forms.
  EXPECT_TRUE(expression.ends_with(" OR \"ודחזקה\" *) AND \"12\" *")) << expression;
  std::size_t variants = 0;
  for (std::size_t at = expression.find(" *"); at != std::string::npos; at = expression.find(" *", at + 1)) ++variants;
  // 24 terms in all: 23 forms of חזקה and the single one of 12.
  EXPECT_EQ(variants, 24u);
}

}  // namespace
}  // namespace zarvelon::bench
