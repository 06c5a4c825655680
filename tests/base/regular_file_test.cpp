// Reading a whole regular file, its size checked first; the descriptor owner; error texts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/regular_file.hpp"
#include "base/system_error.hpp"
#include "base/unique_fd.hpp"
#include "support/nul_paths.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::base {
namespace {

// The limit is inclusive: a 12-byte file is read whole both when the limit is exactly 12 and when
// it is 1 GiB.
TEST(ReadRegularFile, ReadsAFileWithinTheLimit) {
  testing::TempDir dir;
  std::ofstream(dir / "a", std::ios::binary) << "twelve bytes";
  for (std::uint64_t most : {std::uint64_t{12}, std::uint64_t{1} << 30}) {
    auto file = read_regular_file(dir / "a", most);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->size, 12u);
    EXPECT_EQ(file->bytes, "twelve bytes");
  }
}

TEST(ReadRegularFile, MeasuresWithoutReadingAFileAboveTheLimit) {
  testing::TempDir dir;
  std::ofstream(dir / "a", std::ios::binary) << "twelve bytes";
  // One byte under the size the call still succeeds, reporting size 12 but leaving bytes empty, so
  // a caller can tell a file too big to read from a failure.
  auto file = read_regular_file(dir / "a", 11);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->size, 12u);
  EXPECT_FALSE(file->bytes);
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFile) {
  testing::TempDir dir;
  // A named pipe is neither a file nor a directory, so the read must fail on its type; a directory
  // and a missing path fail with the system's own texts instead.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_regular_file(dir / "fifo", 100).error(), not_regular_file_text);  // and does not wait for a writer
  EXPECT_EQ(read_regular_file(dir.path(), 100).error(), os_error_text(EISDIR));
  EXPECT_EQ(read_regular_file(dir / "missing", 100).error(), os_error_text(ENOENT));
}

TEST(ReadRegularFile, RefusesAPathThatHoldsANulBeforeOpeningAnything) {
  testing::TempDir dir;
  // Every NUL-bearing form from the helper must be caught the same way by path_fault and by
  // read_regular_file, both giving EINVAL's text.
  for (const testing::NulPath& c : testing::nul_paths(dir.path(), "secret", "pdf", "secret bytes")) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(path_fault(c.path), os_error_text(EINVAL));
    auto file = read_regular_file(c.path, 100);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), os_error_text(EINVAL));
  }
  EXPECT_EQ(path_fault((dir / "secret.pdf").string()), std::nullopt);
  EXPECT_EQ(path_fault(""), std::nullopt);
}

TEST(SystemErrorText, IsTheSystemsTextWithTheCodeAfterIt) {
  EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
  // The OS text puts the number after the system's wording, here 2 for ENOENT.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(UniqueFd, ClosesWhenDroppedAndWhenMovedOnto) {
  testing::TempDir dir;
  std::ofstream(dir / "a") << "x";
  int first = -1;
  {
    UniqueFd fd(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    first = fd.get();
    // Moving leaves the source empty and gives the target the same descriptor number.
    UniqueFd moved = std::move(fd);
    EXPECT_FALSE(fd);
    EXPECT_EQ(moved.get(), first);
    moved = UniqueFd(::open((dir / "a").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::fcntl(first, F_GETFD), -1);  // the first was closed when replaced
    // close reports success and leaves the owner empty, so the end of the block has nothing left
    // to close.
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved);
  }
}

}  // namespace
}  // namespace zarvelon::base
