// The self-test as the command line runs it: the file it writes, where it works, its exit code.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/process.hpp"
#include "selftest/selftest.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::testing {
namespace {

namespace fs = std::filesystem;

// A user's session of its own: a working folder and a temporary folder base inside one
// test folder, and no runtime folder, so the self-test makes its private folder in there.
class SelftestMode : public ::testing::Test {
 protected:
  // Both folders must exist before any run: work is the child's working folder and tmp is where
  // TMPDIR points.
  SelftestMode() {
    fs::create_directories(work());
    fs::create_directories(tmp());
  }
  fs::path work() const { return root_ / "work"; }
  fs::path tmp() const { return root_ / "tmp"; }
  // The per-user folder the self-test is expected to make under TMPDIR, named by the effective
  // uid, e.g. tmp/zarvelon-1000 for uid 1000.
  fs::path private_tmp() const { return tmp() / ("zarvelon-" + std::to_string(::geteuid())); }
  // XDG_RUNTIME_DIR is removed and TMPDIR is set. A test that appends another TMPDIR replaces this
  // one, since run_zarvelon keeps the last change of a name.
  RunOptions options() const { return {work(), {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp().string()}}}; }

  TempDir root_;
};

// One check as the program is expected to print it: the object indented by two spaces, its fields
// by four, ok true, and a comma after every entry but the last.
std::string entry(std::string_view name, std::string_view detail, bool last = false) {
  return "  {\n    \"name\": \"" + std::string(name) + "\",\n    \"ok\": true,\n    \"detail\": \"" +
         std::string(detail) + "\"\n  }" + (last ? "\n" : ",\n");
}

TEST_F(SelftestMode, WritesIndentedChecksToSelftestJsonInTheWorkingFolder) {
  // The 4096 bytes are longer than the expected output, so a write that did not truncate would
  // leave x's at the end and the comparison would fail.
  std::ofstream(work() / "selftest.json") << std::string(4096, 'x');  // replaced, not appended to

  const ProcessResult run = run_zarvelon({"--selftest"}, options());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  // The file must match byte for byte, with no newline after the closing bracket; the data folder
  // check reports the private folder's path.
  const std::string expected = "[\n" + entry(selftest::build_target_name, selftest::build_target()) +
                               entry(selftest::sqlite_name, sqlite3_libversion()) +
                               entry(selftest::fts5_name, "דירוג 1:-0.000002 2:-0.000001") +
                               entry(selftest::data_folder_name, private_tmp().string(), true) + "]";
  EXPECT_EQ(read_text(work() / "selftest.json"), expected);
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_NE(expected.find("\"detail\": \"linux-x86_64\""), std::string::npos);
#endif

  // lstat does not follow a symlink, so only a real folder passes here; it must be owner-only and
  // left empty by the checks.
  struct stat st {};
  ASSERT_EQ(::lstat(private_tmp().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(private_tmp()));
}

TEST_F(SelftestMode, TheArgumentAfterTheOptionIsTheFileWhateverItLooksLike) {
  struct Case {
    std::vector<std::string> args;
    fs::path written;
  };
  // Whatever follows --selftest is the output file, even another option; when --selftest comes
  // last, the default selftest.json is used.
  const Case cases[] = {
      {{"--selftest", "out/result.json"}, "out/result.json"},
      {{"--selftest", "--import", "pack", "dir"}, "--import"},
      {{"--sync", "archive", "--selftest", "checks.json"}, "checks.json"},
      {{"--import", "a.zarvelon", "archive", "--selftest"}, "selftest.json"},
  };
  fs::create_directories(work() / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const ProcessResult run = run_zarvelon(c.args, options());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto checks = nlohmann::json::parse(read_text(work() / c.written));
    EXPECT_EQ(checks.size(), 4u);
    // Removed so the next case cannot pass by reading this case's file.
    fs::remove(work() / c.written);
    // The self-test won: no archive folder was made, no pack was looked for.
    EXPECT_FALSE(fs::exists(work() / "archive"));
    EXPECT_FALSE(fs::exists(work() / "dir"));
  }
}

TEST_F(SelftestMode, AFailedCheckStillWritesEveryCheckAndExitsWithOne) {
  // A plain file as TMPDIR makes the private folder impossible to create under it.
  std::ofstream(root_ / "not-a-folder") << "x";
  RunOptions opts = options();
  opts.env.emplace_back("TMPDIR", (root_ / "not-a-folder").string());

  const ProcessResult run = run_zarvelon({"--selftest"}, opts);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const auto checks = nlohmann::json::parse(read_text(work() / "selftest.json"));
  ASSERT_EQ(checks.size(), 4u);
  // Only the data folder check fails, with the path and the system's error text as detail; the
  // exit code is 1 while both streams stay empty.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(checks[i]["ok"].get<bool>()) << checks[i];
  EXPECT_FALSE(checks[3]["ok"].get<bool>());
  EXPECT_EQ(checks[3]["detail"],
            (root_ / "not-a-folder" / ("zarvelon-" + std::to_string(::geteuid()))).string() + ": Not a directory");
}

TEST_F(SelftestMode, RefusesAPlantedTemporaryFolder) {
  fs::create_directories(root_ / "theirs");
  // A symlink sits where the private folder goes; the self-test must refuse it and put nothing
  // into its target.
  fs::create_directory_symlink(root_ / "theirs", private_tmp());

  const ProcessResult run = run_zarvelon({"--selftest"}, options());
  EXPECT_EQ(run.exit_code, 1);
  const auto checks = nlohmann::json::parse(read_text(work() / "selftest.json"));
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[3]["detail"], private_tmp().string() + " is not a folder");
  EXPECT_TRUE(fs::is_empty(root_ / "theirs"));
}

// Linux paths are bytes; a folder name that is not UTF-8 must not stop the JSON writer.
TEST_F(SelftestMode, WritesAFolderNameThatIsNotUtf8) {
  const fs::path odd = root_ / "tmp\xff";
  fs::create_directories(odd);
  RunOptions opts = options();
  opts.env.emplace_back("TMPDIR", odd.string());

  const ProcessResult run = run_zarvelon({"--selftest"}, opts);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto checks = nlohmann::json::parse(read_text(work() / "selftest.json"));
  ASSERT_EQ(checks.size(), 4u);
  // The invalid byte 0xFF comes out as U+FFFD in the JSON, and the check still passes, hence exit
  // 0 above.
  EXPECT_EQ(checks[3]["detail"], (root_ / "tmp\uFFFD" / ("zarvelon-" + std::to_string(::geteuid()))).string());
}

TEST_F(SelftestMode, AFileThatCannotBeWrittenStopsWith101) {
  // A missing parent folder and a path that is a folder both make the write fail: exit 101, the
  // error named after write selftest, and no parent folder made.
  for (const std::string& out : {std::string("missing/selftest.json"), std::string(".")}) {
    SCOPED_TRACE(out);
    const ProcessResult run = run_zarvelon({"--selftest", out}, options());
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("write selftest"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(out == "." ? "Is a directory" : "No such file or directory"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(work() / "missing"));
  }
}

}  // namespace
}  // namespace zarvelon::testing
