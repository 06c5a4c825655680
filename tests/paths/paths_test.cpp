/*
 * Checks temp_dir and data_dir against the environment variables they read. temp_dir is expected
 * to return an absolute, existing XDG_RUNTIME_DIR of mode 0700 as is; otherwise it makes a folder
 * zarvelon-<euid> with mode 0700 under TMPDIR. That folder is reused when present, and refused
 * with a path-and-reason error when it is a link, a file, writable by group or others, or owned by
 * another user. data_dir is checked against XDG_DATA_HOME and HOME. Environment records each
 * variable before a test changes it and writes the records back on destruction, since all tests
 * share one process environment.
 */
#include "paths/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zarvelon::paths {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets environment variables for one test and puts the old values back afterwards.
class Environment {
 public:
  // Writes each record back: a value that existed is set again, and a name that was unset is
  // removed.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // The old value is copied into the record before setenv or unsetenv runs, since those may change
  // the memory getenv pointed at. An empty optional means unset, both when recorded and when
  // passed in.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// lstat does not follow a link, so a link reports its own mode. The mask keeps the permission,
// setuid, setgid and sticky bits. On a failed lstat, the test is marked failed and the zeroed st
// gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// For effective user 1000, this is base/zarvelon-1000.
fs::path private_name(const fs::path& base) { return base / ("zarvelon-" + std::to_string(::geteuid())); }

class TempFolder : public ::testing::Test {
 protected:
  // Clearing XDG_RUNTIME_DIR makes temp_dir fall back to TMPDIR, which points at this test's own
  // empty folder.
  void SetUp() override {
    env_.set("XDG_RUNTIME_DIR", std::nullopt);
    env_.set("TMPDIR", base_.path().string());
  }
  // env_ is declared before base_, so base_ is removed first and the environment is put back last.
  Environment env_;
  TempDir base_;
};

TEST_F(TempFolder, CreatesAPrivateFolderUnderTmpdir) {
  auto dir = temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, private_name(base_.path()));
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(mode_of(*dir), 0700u);

  // A second call finds the folder it made and returns the same path.
  auto again = temp_dir();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *dir);
}

TEST_F(TempFolder, AcceptsAnExistingFolderThatOnlyWeCanWrite) {
  // Mode 0755 lets others read but not write, and temp_dir accepts it.
  ASSERT_EQ(::mkdir(private_name(base_.path()).c_str(), 0755), 0);
  auto dir = temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, private_name(base_.path()));
}

TEST_F(TempFolder, UsesThePrivateRuntimeFolder) {
  TempDir runtime;
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
  env_.set("XDG_RUNTIME_DIR", runtime.path().string());
  auto dir = temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, runtime.path());
  // Nothing is made under TMPDIR when the runtime folder is used.
  EXPECT_FALSE(fs::exists(private_name(base_.path())));
}

// A runtime folder that is not ours (su, sudo) or not absolute is passed over.
TEST_F(TempFolder, PassesOverARuntimeFolderThatIsNotPrivate) {
  TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
  // A folder any user may write, a relative path and a path that does not exist each fall back to
  // the private folder under TMPDIR.
  for (const std::string& runtime :
       {shared.path().string(), std::string("relative/run"), (shared.path() / "missing").string()}) {
    SCOPED_TRACE(runtime);
    env_.set("XDG_RUNTIME_DIR", runtime);
    auto dir = temp_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, private_name(base_.path()));
  }
}

TEST_F(TempFolder, RefusesWhatAnotherUserCouldHavePlanted) {
  const fs::path name = private_name(base_.path());
  TempDir elsewhere;
  ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0700), 0);

  struct Planted {
    const char* what;
    void (*plant)(const fs::path& name, const fs::path& elsewhere);
    const char* reason;
  };
  const Planted cases[] = {
      {"a link to a private folder", [](const fs::path& n, const fs::path& e) { fs::create_directory_symlink(e, n); },
       " is not a folder"},
      {"a file", [](const fs::path& n, const fs::path&) { std::ofstream(n) << "x"; }, " is not a folder"},
      {"a folder others may write",
       [](const fs::path& n, const fs::path&) {
         fs::create_directory(n);
         ::chmod(n.c_str(), 0777);
       },
       " can be written by other users"},
      {"a folder its group may write",
       [](const fs::path& n, const fs::path&) {
         fs::create_directory(n);
         ::chmod(n.c_str(), 0770);
       },
       " can be written by other users"},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all removes a link itself, not its target, so each case starts with nothing at the
    // name while elsewhere stays untouched.
    fs::remove_all(name);
    c.plant(name, elsewhere.path());
    auto dir = temp_dir();
    ASSERT_FALSE(dir) << *dir;
    // The error is the full path followed by the reason.
    EXPECT_EQ(dir.error(), name.string() + c.reason);
  }
  // Nothing was made or changed through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // The mode of elsewhere is still 0700, so no chmod went through the link.
  EXPECT_EQ(mode_of(elsewhere.path()), 0700u);
}

TEST_F(TempFolder, RefusesAFolderOfAnotherUser) {
  // Handing the folder to another owner with chown takes root, so the test skips otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const fs::path name = private_name(base_.path());
  ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
  ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
  auto dir = temp_dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), name.string() + " belongs to another user");
}

TEST_F(TempFolder, ReportsABaseThatCannotHoldIt) {
  env_.set("TMPDIR", (base_.path() / "missing").string());
  auto dir = temp_dir();
  ASSERT_FALSE(dir);
  // The error is the would-be folder's path, a colon and the system's message for the missing
  // base.
  EXPECT_EQ(dir.error(), private_name(base_.path() / "missing").string() + ": No such file or directory");
}

TEST(DataFolder, FollowsTheXdgRules) {
  struct Case {
    std::optional<std::string> data_home, home;
    std::optional<std::string> expected;
  };
  // An absolute XDG_DATA_HOME is used as is. An unset, relative or empty one falls back to
  // HOME/.local/share. Without a usable HOME, unset or relative, there is no folder. The program's
  // folder name is appended in each found case.
  for (const Case& c : {Case{"/data", "/home/u", "/data/com.quendral.zarvelon"},
                        Case{std::nullopt, "/home/u", "/home/u/.local/share/com.quendral.zarvelon"},
                        Case{"relative", "/home/u", "/home/u/.local/share/com.quendral.zarvelon"},
                        Case{"", "/home/u", "/home/u/.local/share/com.quendral.zarvelon"},
                        Case{std::nullopt, std::nullopt, std::nullopt}, Case{"", "home", std::nullopt}}) {
    SCOPED_TRACE(c.data_home.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    // A fresh Environment per case restores both variables at the end of each iteration.
    Environment env;
    env.set("XDG_DATA_HOME", c.data_home);
    env.set("HOME", c.home);
    auto dir = data_dir();
    if (c.expected) {
      ASSERT_TRUE(dir) << dir.error();
      EXPECT_EQ(dir->string(), *c.expected);
    } else {
      EXPECT_FALSE(dir);
    }
  }
}

}  // namespace
}  // namespace zarvelon::paths
