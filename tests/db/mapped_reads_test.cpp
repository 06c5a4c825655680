// The guard of reads through a memory map: a lost page of an archive file reads as zeros; any
// other bus error is left to whoever handled it before, or ends the process.

#include "db/mapped_reads.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>

#include "support/pack_writer.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::db {
namespace {

using testing::TempDir;

constexpr std::size_t file_bytes = 64 * 1024;

// A file of `file_bytes` 'x' bytes mapped read-only and shared, as SQLite maps the archive.
class MappedFile {
 public:
  explicit MappedFile(std::filesystem::path path) : path_(std::move(path)) {
    testing::write_file(path_, std::string(file_bytes, 'x'));
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    bytes_ = static_cast<const volatile char*>(::mmap(nullptr, file_bytes, PROT_READ, MAP_SHARED, fd, 0));
    ::close(fd);
    EXPECT_NE(bytes_, MAP_FAILED);
  }
  ~MappedFile() { ::munmap(const_cast<char*>(bytes_), file_bytes); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  void cut_to(std::size_t size) const { std::filesystem::resize_file(path_, size); }
  char at(std::size_t offset) const { return bytes_[offset]; }

 private:
  std::filesystem::path path_;
  const volatile char* bytes_ = nullptr;
};

TEST(MappedReads, ALostPageOfTheArchiveReadsAsZeros) {
  guard_mapped_reads();
  TempDir tmp;
  const MappedFile archive(tmp / "archive.sqlite");
  archive.cut_to(8 * 1024);
  EXPECT_EQ(archive.at(0), 'x');
  EXPECT_EQ(archive.at(8 * 1024 - 1), 'x');
  for (const std::size_t offset : {std::size_t{16 * 1024}, std::size_t{40 * 1024 + 17}, file_bytes - 1}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(archive.at(offset), '\0');
  }
}

// Any other file's lost page is no business of the guard.
TEST(MappedReadsDeathTest, AnotherFilesLostPageStillEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"other.sqlite", "archive.sqlite-wal", "my-archive.sqlite"}) {
    SCOPED_TRACE(name);
    EXPECT_EXIT(
        {
          guard_mapped_reads();
          TempDir tmp;
          const MappedFile other(tmp / name);
          other.cut_to(0);
          static_cast<void>(other.at(16 * 1024));
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "");
  }
}

void exit_with_42(int) { std::_Exit(42); }

TEST(MappedReadsDeathTest, AHandlerThatWasThereBeforeGetsTheOthers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::signal(SIGBUS, &exit_with_42);
        guard_mapped_reads();
        TempDir tmp;
        const MappedFile other(tmp / "other.sqlite");
        other.cut_to(0);
        static_cast<void>(other.at(16 * 1024));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

// A SIGBUS sent by another program, or by this one, is no fault of a map: it does what it did
// before the guard (ends the process, is ignored, reaches the handler), and the guard stays in
// place for the next lost page of the archive.
std::atomic<int> handled{0};
void count_it(int) { ++handled; }

TEST(MappedReadsDeathTest, ASentBusSignalIsLeftAsItWasAndTheGuardStays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Sender {
    const char* name;
    void (*send)();
  };
  const Sender senders[] = {
      {"kill", [] { ::kill(::getpid(), SIGBUS); }},
      {"sigqueue", [] { ::sigqueue(::getpid(), SIGBUS, sigval{}); }},
      {"tgkill", [] { ::tgkill(::getpid(), ::gettid(), SIGBUS); }},
  };
  // After the signal, a read of a lost page of the archive: zeros, from the guard still in place.
  const auto then_a_real_fault = [] {
    TempDir tmp;
    const MappedFile archive(tmp / "archive.sqlite");
    archive.cut_to(0);
    return archive.at(16 * 1024) == '\0';
  };
  for (const Sender& sender : senders) {
    SCOPED_TRACE(sender.name);
    EXPECT_EXIT(
        {
          guard_mapped_reads();
          sender.send();
          std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGBUS), "")
        << "with nothing before the guard";
    EXPECT_EXIT(
        {
          ::signal(SIGBUS, SIG_IGN);
          guard_mapped_reads();
          sender.send();
          std::_Exit(then_a_real_fault() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "ignored before the guard";
    EXPECT_EXIT(
        {
          ::signal(SIGBUS, &count_it);
          guard_mapped_reads();
          sender.send();
          sender.send();
          std::_Exit(then_a_real_fault() && handled == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "a handler before the guard";
  }
}

}  // namespace
}  // namespace zarvelon::db
