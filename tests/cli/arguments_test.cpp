// How the command line is read: which option decides, what a missing value gives, what is
// no option at all.

#include <gtest/gtest.h>

#include "cli/process.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::testing {
namespace {

namespace fs = std::filesystem;

// Without an option the window starts; with no display to open it on, the start fails.
constexpr const char* no_window = "zarvelon: the window application did not start: no display to open the window on\n";

// One run: its arguments, the exit code and the exact error output expected.
struct ArgsCase {
  std::vector<std::string> args;
  int exit_code;
  std::string err;
};

// Every case runs in the same working folder with both display variables removed, so the window
// can never open, and after each case the folder must still be empty.
void expect_runs(const std::vector<ArgsCase>& cases) {
  TempDir work;
  for (const ArgsCase& c : cases) {
    std::string shown;
    // Each argument is shown in brackets, so empty arguments or ones holding spaces stay visible
    // in the trace.
    for (const std::string& arg : c.args) shown += "[" + arg + "] ";
    SCOPED_TRACE(shown);
    const ProcessResult run =
        run_zarvelon(c.args, {work.path(), {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}});
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(fs::is_empty(work.path())) << "a mode without its values touched the working folder";
  }
}

TEST(Arguments, AMissingValuePrintsTheUsageAndExitsWithTwo) {
  // The values must follow the option: a directory given before --import does not count toward it.
  expect_runs({
      {{"--import"}, 2, "usage: --import <file> <dir>\n"},
      {{"--import", "pack.zarvelon"}, 2, "usage: --import <file> <dir>\n"},
      {{"archive", "--import", "pack.zarvelon"}, 2, "usage: --import <file> <dir>\n"},
      {{"--sync"}, 2, "usage: --sync <dir>\n"},
      {{"archive", "--sync"}, 2, "usage: --sync <dir>\n"},
      // --import is looked for before --sync, wherever they stand.
      {{"--sync", "archive", "--import", "pack.zarvelon"}, 2, "usage: --import <file> <dir>\n"},
  });
}

TEST(Arguments, OnlyAWholeExactOptionCounts) {
  // A different case, an attached "=value", one dash or none: each is plain text, so the program
  // goes on to the window, which fails with 101.
  expect_runs({
      {{}, 101, no_window},
      {{"--SYNC", "archive"}, 101, no_window},
      {{"--sync=archive"}, 101, no_window},
      {{"--Import", "pack.zarvelon", "archive"}, 101, no_window},
      {{"-selftest"}, 101, no_window},
      {{"--selftest=out.json"}, 101, no_window},
      {{"sync", "archive"}, 101, no_window},
  });
}

TEST(Arguments, AnArgumentThatIsNotUtf8StopsBeforeTheScan) {
  for (const std::string& bad :
       {std::string("\xff"), std::string("caf\xc3"), std::string("\xed\xa0\x80"), std::string("\xc0\xaf")}) {
    TempDir work;
    const ProcessResult run = run_zarvelon({"--selftest", bad}, {work.path(), {}});
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.err, "zarvelon: an argument is not valid UTF-8 text\n");
    EXPECT_TRUE(fs::is_empty(work.path()));
  }
  TempDir work, tmp;
  // Valid non-ASCII text passes the check: the Hebrew name reaches --selftest, which exits 0, and
  // a file by that name appears in the working folder.
  const ProcessResult hebrew =
      run_zarvelon({"--selftest", "בדיקה.json"},
                   {work.path(), {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.path().string()}}});
  EXPECT_EQ(hebrew.exit_code, 0) << hebrew.err;
  EXPECT_TRUE(fs::exists(work / "בדיקה.json"));
}

}  // namespace
}  // namespace zarvelon::testing
