// The page's own statements, taken from its source, run on the archive's schema through the
// page's read-only query path: they name real tables and columns and give what the page reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "db/query.hpp"
#include "db/read_only.hpp"
#include "support/archive.hpp"
#include "support/sql.hpp"

namespace zarvelon::db {
namespace {

using Json = nlohmann::json;

// The text of `export const <name> = '...';` in the page's queries module.
std::optional<std::string> page_statement(const std::string& name) {
  const auto source =
      std::filesystem::path(ZARVELON_TEST_FIXTURES).parent_path().parent_path() / "ui" / "src" / "queries.js";
  std::ifstream in(source);
  std::stringstream text;
  text << in.rdbuf();
  const std::string module = text.str();
  std::smatch found;
  if (!std::regex_search(module, found, std::regex("export const " + name + " = '([^']*)';"))) return std::nullopt;
  return found[1].str();
}

class PageStatements : public testing::ArchiveTest {};

TEST_F(PageStatements, ArticleGivesEveryFieldOfAnArticleWithItsInstitutionAndWhetherItIsDownloaded) {
  const std::optional<std::string> article = page_statement("ARTICLE");
  ASSERT_TRUE(article) << "ARTICLE is no longer a one-line constant of ui/src/queries.js";
  testing::exec_ok(conn(),
                   "INSERT INTO institutions (id, name) VALUES (7, 'ישיבה');"
                   "INSERT INTO articles (id, title, institution_id, updated_at, body_html) "
                   "VALUES (1, 'ראשון', 7, '2024-01-01', '<p>גוף</p>'), (2, 'שני', NULL, '2024-01-02', NULL);");
  auto reader = open_read_only(dir.path());
  ASSERT_TRUE(reader) << reader.error();

  auto rows = run_query(*reader, *article + " ORDER BY a.id", {});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  std::vector<std::string> members;
  for (const auto& [name, value] : (*rows)[0].items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"anonymous", "author_name", "daf_sort", "date_hebrew", "downloaded",
                                               "id", "institution", "main_ref", "main_source", "masechta",
                                               "published_at", "responds_to", "size", "summary", "title", "topics",
                                               "type", "updated_at", "version", "views"}));
  EXPECT_EQ((*rows)[0]["title"], "ראשון");
  EXPECT_EQ((*rows)[0]["institution"], "ישיבה");
  EXPECT_EQ((*rows)[0]["downloaded"], 1);
  EXPECT_EQ((*rows)[1]["institution"], nullptr);
  EXPECT_EQ((*rows)[1]["downloaded"], 0);

  // A clause follows after one blank.
  auto one = run_query(*reader, *article + " WHERE a.id = ?", {Json(2)});
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0]["id"], 2);
}

// The page keeps answers that change only with the archive until this number moves: it must stay put
// while nothing is written, and move with every commit of another connection.
TEST_F(PageStatements, DataVersionMovesOnlyWhenAnotherConnectionCommits) {
  const std::optional<std::string> version_sql = page_statement("DATA_VERSION_SQL");
  ASSERT_TRUE(version_sql) << "DATA_VERSION_SQL is no longer a one-line constant of ui/src/queries.js";
  auto reader = open_read_only(dir.path());
  ASSERT_TRUE(reader) << reader.error();
  const auto version = [&] {
    auto rows = run_query(*reader, *version_sql, {});
    EXPECT_TRUE(rows) << rows.error();
    return rows && rows->size() == 1 ? (*rows)[0].value("data_version", Json()) : Json();
  };

  const Json before = version();
  ASSERT_TRUE(before.is_number_integer()) << before.dump();
  ASSERT_TRUE(run_query(*reader, "SELECT count(*) FROM articles", {}));
  EXPECT_EQ(version(), before);

  testing::exec_ok(conn(), "INSERT INTO articles (id, title, updated_at) VALUES (1, 'ראשון', '2024-01-01')");
  const Json after = version();
  EXPECT_NE(after, before);
  EXPECT_EQ(version(), after);
  testing::exec_ok(conn(), "UPDATE articles SET body_html = '<p>גוף</p>' WHERE id = 1");
  EXPECT_NE(version(), after);
}

}  // namespace
}  // namespace zarvelon::db
