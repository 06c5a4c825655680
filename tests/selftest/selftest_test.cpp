#include "selftest/selftest.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "selftest/checks.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::selftest {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

db::Connection memory_database() {
  auto conn = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn) << conn.error();
  return std::move(*conn);
}

TEST(Selftest, AHealthyInstallationPassesFourChecks) {
  TempDir temp;
  const fs::path data = temp / "made" / "on" / "demand";
  const std::vector<Check> checks = run_selftest(data);

  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0].name, build_target_name);
  EXPECT_EQ(checks[1].name, sqlite_name);
  EXPECT_EQ(checks[2].name, fts5_name);
  EXPECT_EQ(checks[3].name, data_folder_name);
  for (const Check& check : checks) EXPECT_TRUE(check.ok) << check.name << ": " << check.detail;
  EXPECT_TRUE(all_passed(checks));

#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(checks[0].detail, "linux-x86_64");
#endif
  EXPECT_EQ(checks[0].detail, build_target());
  EXPECT_EQ(checks[1].detail, sqlite3_libversion());
  EXPECT_TRUE(std::regex_match(checks[1].detail, std::regex(R"(\d+\.\d+\.\d+)"))) << checks[1].detail;
  // Row 1 has the word in its title (weight 4), row 2 twice in its body; the word is in two
  // of three rows, so FTS5 gives it its minimum weight and the scores are tiny.
  EXPECT_EQ(checks[2].detail, std::string(ranking_prefix) + "1:-0.000002 2:-0.000001");
  EXPECT_EQ(checks[3].detail, data.string());
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::is_empty(data)) << "the scratch database stays behind";
}

TEST(Selftest, DataFolderFailuresLeaveTheOtherChecksAlone) {
  TempDir temp;
  std::ofstream(temp / "file") << "not a folder";

  struct Case {
    const char* what;
    std::expected<fs::path, std::string> data_dir;
    std::string detail;
  };
  const Case cases[] = {
      {"a folder below a file", temp / "file" / "data", "Not a directory"},
      {"a file in place of the folder", temp / "file", "Not a directory"},
      {"a folder that could not be found", std::unexpected(std::string("no home folder")), "no home folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Check> checks = run_selftest(c.data_dir);
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_TRUE(checks[0].ok && checks[1].ok && checks[2].ok);
    EXPECT_EQ(checks[3].name, data_folder_name);
    EXPECT_FALSE(checks[3].ok);
    EXPECT_EQ(checks[3].detail, c.detail);
    EXPECT_FALSE(all_passed(checks));
  }
}

TEST(DataFolderCheck, ReusesAScratchDatabaseLeftByAnInterruptedRun) {
  TempDir temp;
  {
    auto left = db::Connection::open((temp / scratch_file_name).string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(left) << left.error();
    testing::exec_ok(*left, "CREATE TABLE x(v); INSERT INTO x VALUES ('earlier');");
  }
  const Check check = data_folder_check(temp.path());
  EXPECT_TRUE(check.ok) << check.detail;
  EXPECT_FALSE(fs::exists(temp / scratch_file_name));
}

TEST(DataFolderCheck, NeverWritesThroughALinkAtTheScratchName) {
  TempDir temp;
  const fs::path victim = temp / "victim";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, temp / scratch_file_name);

  const Check check = data_folder_check(temp.path());
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.detail, "unable to open database file");
  EXPECT_EQ(read_text(victim), "precious");
}

// Only the scratch name itself must not be a link: a home, data or temporary folder reached
// through a linked folder (/home on some systems, a moved home) is an ordinary data folder.
TEST(DataFolderCheck, WorksInAFolderReachedThroughALink) {
  struct Case {
    const char* what;
    fs::path data;     // below the test folder, as the caller names it
    fs::path written;  // where the folder really is
  };
  const Case cases[] = {
      {"the data folder is a link", "linked", "real"},
      {"a parent is a link", "linked/data", "real/data"},
      {"a parent is a relative link", "relative/data", "real/data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    fs::create_directory(temp / "real");
    fs::create_directory_symlink(temp / "real", temp / "linked");
    fs::create_directory_symlink("real", temp / "relative");

    const Check check = data_folder_check(temp / c.data);
    EXPECT_TRUE(check.ok) << check.detail;
    EXPECT_EQ(check.detail, (temp / c.data).string());
    EXPECT_TRUE(fs::is_directory(temp / c.written));
    EXPECT_TRUE(fs::is_empty(temp / c.written)) << "the scratch database stays behind";
  }
}

TEST(Fts5Check, ReportsTheDatabaseError) {
  db::Connection conn = memory_database();
  testing::exec_ok(conn, "CREATE TABLE t(x)");
  const Check check = fts5_check(conn);
  EXPECT_EQ(check.name, fts5_name);
  EXPECT_FALSE(check.ok);
  // The database layer's text for a failed prepare: message, statement and position.
  EXPECT_TRUE(check.detail.starts_with("table t already exists in CREATE VIRTUAL TABLE t USING fts5(")) << check.detail;
  EXPECT_TRUE(check.detail.ends_with(" at offset 21")) << check.detail;
}

// A temporary table of the same name catches the inserts and the searches, standing in for
// a tokenizer that splits Hebrew differently: one that sees no words finds nothing, an
// extra matching row makes two.
TEST(Fts5Check, ReportsAWrongCount) {
  struct Case {
    const char* table;
    const char* detail;
  };
  for (const Case& c :
       {Case{R"(CREATE VIRTUAL TABLE temp.t USING fts5(title, body, tokenize = "unicode61 categories 'Nd'");)",
             "נמצאו 0"},
        Case{"CREATE VIRTUAL TABLE temp.t USING fts5(title, body); INSERT INTO temp.t VALUES ('חזקה', 'כתובות');",
             "נמצאו 2"}}) {
    SCOPED_TRACE(c.detail);
    db::Connection conn = memory_database();
    testing::exec_ok(conn, c.table);
    const Check check = fts5_check(conn);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.detail, c.detail);
  }
}

TEST(ChecksJson, KeepsTheKeyOrderAndWritesHebrewAsIs) {
  const std::vector<Check> checks = {{"א", true, "1:-0.5"}, {"SQLite", false, "line\n\"quoted\""}};
  EXPECT_EQ(to_json(checks).dump(),
            R"([{"name":"א","ok":true,"detail":"1:-0.5"},{"name":"SQLite","ok":false,"detail":"line\n\"quoted\""}])");
}

}  // namespace
}  // namespace zarvelon::selftest
