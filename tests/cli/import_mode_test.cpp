// --import as a user runs it: a signed pack into an archive folder, the result on standard
// output, every failure on standard error with nothing in the archive lost.

#include <gtest/gtest.h>

#include <fstream>

#include "cli/process.hpp"
#include "db/archive.hpp"
#include "support/pack_writer.hpp"
#include "support/sql.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::testing {
namespace {

namespace fs = std::filesystem;

// A pack of `ids`, each with its body, listing them all as the site's articles.
std::string pack_of(std::initializer_list<std::int64_t> ids, std::string_view created = "2025-01-01T00:00:00Z") {
  nlohmann::json pack = pack_json(created);
  for (std::int64_t id : ids) {
    pack["catalog"].push_back(catalog_row_json(id));
    pack["bodies"].push_back(body_row_json(id));
    pack["ids"].push_back(id);
  }
  return make_pack_file(pack.dump());
}

std::string article_count(const fs::path& archive_dir) {
  auto conn = db::open_archive(archive_dir);
  EXPECT_TRUE(conn) << conn.error();
  return conn ? scalar(*conn, "SELECT count(*) FROM articles") : "";
}

class ImportMode : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& args) { return run_zarvelon(args, {work_.path(), {}}); }
  fs::path operator/(const fs::path& rest) const { return work_ / rest; }
  TempDir work_;
};

TEST_F(ImportMode, ImportsIntoANewFolderAndPrintsTheResult) {
  write_file(*this / "archive.zarvelon", pack_of({1, 2, 3}));

  const ProcessResult run = this->run({"--import", "archive.zarvelon", "new/archive"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"({"created":"2025-01-01T00:00:00Z","added":3,"updated":0,"bodies":3,"removed":0,"skipped_older":0})"
            "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(*this / "new/archive/archive.sqlite"));
  EXPECT_EQ(article_count(*this / "new/archive"), "3");
}

// The options can stand anywhere and their values are whatever follows them.
TEST_F(ImportMode, TakesTheValuesAsTheyStand) {
  write_file(*this / "--sync", pack_of({7}));
  const ProcessResult run = this->run({"archive", "--import", "--sync", "--selftest=x"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(article_count(*this / "--selftest=x"), "1");
  EXPECT_FALSE(fs::exists(*this / "archive"));
}

TEST_F(ImportMode, FailuresGoToStandardErrorAndKeepTheArchive) {
  // An archive with articles 1 and 2, which no failed import may touch.
  write_file(*this / "good.zarvelon", pack_of({1, 2}));
  ASSERT_EQ(run({"--import", "good.zarvelon", "archive"}).exit_code, 0);

  PackFileOptions tampered;
  tampered.flip_byte = 100;
  write_file(*this / "tampered.zarvelon", make_pack_file(pack_json().dump(), tampered));
  write_file(*this / "notes.txt", "just some text, long enough to have a signature's room and more of it.........");
  write_file(*this / "empty.zarvelon", "");
  fs::create_directory(*this / "folder.zarvelon");

  struct Case {
    const char* pack;
    std::string err;
  };
  const Case cases[] = {
      {"missing.zarvelon", "No such file or directory (os error 2)\n"},
      {"folder.zarvelon", "Is a directory (os error 21)\n"},
      {"notes.txt", "זה לא קובץ מאגר.\n"},
      {"empty.zarvelon", "זה לא קובץ מאגר.\n"},
      {"tampered.zarvelon", "הקובץ לא עבר אימות: הוא שונה אחרי שיצא מהאתר, או שאינו של המאגר.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pack);
    const ProcessResult run = this->run({"--import", c.pack, "archive"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(article_count(*this / "archive"), "2");
  }
}

// The import is done, but nobody learns its result: that must not read as success.
TEST_F(ImportMode, AResultThatCannotBePrintedIsNoSuccess) {
  write_file(*this / "archive.zarvelon", pack_of({1}));
  RunOptions options{work_.path(), {}};
  options.stdout_file = "/dev/full";
  const ProcessResult run = run_zarvelon({"--import", "archive.zarvelon", "archive"}, options);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_EQ(run.err, "zarvelon: write result: No space left on device\n");
}

TEST_F(ImportMode, AnUnreadablePackLeavesTheFolderUntouched) {
  const ProcessResult run = this->run({"--import", "missing.zarvelon", "archive"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "No such file or directory (os error 2)\n");
  EXPECT_FALSE(fs::exists(*this / "archive"));
}

}  // namespace
}  // namespace zarvelon::testing
