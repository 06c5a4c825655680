// Files chosen for a submission: name, type by extension, and what may be read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "base/system_error.hpp"
#include "outbox/outbox.hpp"
#include "support/nul_paths.hpp"
#include "support/pack_writer.hpp"
#include "support/temp_dir.hpp"

namespace zarvelon::outbox {
namespace {

// The stream is binary so the bytes written are exactly `data`, and it is closed at the end of the
// statement, before the caller reads the file.
void write_file(const std::filesystem::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// A file of `size` bytes that takes no room on disk.
void sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  // O_TRUNC empties any existing file first, and ftruncate then extends it with a hole, so a 10
  // GiB file takes no disk space. The ASSERTs return only from this helper, not from the calling
  // test.
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// The escape is the UTF-8 bytes of the right-to-left mark, so the 66 counts bytes, and the mark
// must sit right before "PDF".
TEST(AttachFile, WrongTypeTextIs66BytesWithARightToLeftMark) {
  EXPECT_EQ(wrong_type_text.size(), 66u);
  EXPECT_NE(wrong_type_text.find("Word, \xE2\x80\x8FPDF"), std::string_view::npos);
}

// The type comes from the text after the last dot, matched without regard to case, so "a.b.jpg" is
// image/jpeg and "a.HeIc" is image/heic. A name with no dot, "pdf", is taken as PDF, while "a.", a
// trailing space and the last part "gz" are refused. `name` is the bare file name, not the path.
TEST(AttachFile, TypeComesFromTheExtension) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::string type;  // "" when the extension is refused
  };
  for (const Case& c : {Case{"a.doc", "application/msword"},
                        Case{"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                        Case{"Report.PDF", "application/pdf"}, Case{"a.b.jpg", "image/jpeg"},
                        Case{"a.JPEG", "image/jpeg"}, Case{"a.png", "image/png"}, Case{"a.HeIc", "image/heic"},
                        Case{"pdf", "application/pdf"}, Case{"\"q\".pdf", "application/pdf"}, Case{"notes.tar.gz", ""},
                        Case{"a.", ""}, Case{"a.pdf ", ""}, Case{"a.txt", ""}}) {
    SCOPED_TRACE(c.name);
    // Every accepted case writes the same seven bytes, so `data` can be checked against one
    // literal, and `unread_size` stays empty because they are read.
    write_file(dir / c.name, "content");
    auto file = attach_file((dir / c.name).string());
    if (c.type.empty()) {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), wrong_type_text);
      continue;
    }
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->name, c.name);
    EXPECT_EQ(file->type, c.type);
    EXPECT_EQ(file->data, "content");
    EXPECT_FALSE(file->unread_size);
  }
}

// None of these paths exist, yet the error is the wrong-type text, not a missing file, so the
// extension is judged from the path alone. A path ending in "/" or "/.." gives no accepted
// extension.
TEST(AttachFile, TypeIsCheckedBeforeTheFileIsOpened) {
  for (const std::string& path : {std::string("/no/such/notes.tar.gz"), std::string("/no/such/dir/"), std::string("/"),
                                  std::string("/no/such/..")}) {
    SCOPED_TRACE(path);
    auto file = attach_file(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), wrong_type_text);
  }
}

// Open failures are the prefix plus the OS error text and "(os error N)". A FIFO named .pdf is
// refused as "not a regular file". A trailing "/" or "/." keeps "folder.pdf" as the name, so its
// type passes and the OS error decides.
TEST(AttachFile, UnreadableFiles) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "folder.pdf");
  ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
  testing::write_file(dir / "plain.pdf", "content");
  const std::string prefix(unreadable_file_prefix);
  struct Case {
    std::string path;
    std::string text;
  };
  for (const Case& c : {Case{(dir / "missing.pdf").string(), prefix + "No such file or directory (os error 2)"},
                        Case{(dir / "folder.pdf").string(), prefix + "Is a directory (os error 21)"},
                        Case{(dir / "pipe.pdf").string(), prefix + "not a regular file"},
                        // A trailing "/" or "/." leaves the name as it was.
                        Case{(dir / "folder.pdf/").string(), prefix + "Is a directory (os error 21)"},
                        Case{(dir / "folder.pdf/.").string(), prefix + "Is a directory (os error 21)"},
                        Case{(dir / "folder.pdf/./").string(), prefix + "Is a directory (os error 21)"},
                        Case{(dir / "plain.pdf/").string(), prefix + "Not a directory (os error 20)"},
                        Case{(dir / "plain.pdf/.").string(), prefix + "Not a directory (os error 20)"}}) {
    SCOPED_TRACE(c.path);
    auto file = attach_file(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), c.text);
  }
}

// The extension after a NUL is not the file's: "secret\0.pdf" would send "secret".
TEST(AttachFile, APathThatHoldsANulIsRefusedAsUnreadable) {
  testing::TempDir dir;
  // A NUL in the path is reported as EINVAL's text after the unreadable prefix, not as a wrong
  // type.
  const std::string refused = std::string(unreadable_file_prefix) + base::os_error_text(EINVAL);
  std::vector<testing::NulPath> cases = testing::nul_paths(dir.path(), "secret", "pdf", "secret bytes");
  // The NUL sits before a refused ".exe", and the expected error is still EINVAL, not wrong type,
  // so the NUL check comes before the extension check.
  cases.push_back({"before a refused extension", (dir / "secret.pdf").string() + std::string("\0.exe", 5)});
  for (const testing::NulPath& c : cases) {
    SCOPED_TRACE(c.where);
    auto file = attach_file(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), refused);
    // A readable first path does not save the list: one bad path fails the whole `attach_files`
    // call with that path's error.
    const std::vector<std::string> paths{(dir / "secret.pdf").string(), c.path};
    auto files = attach_files(paths);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), refused);
  }
}

// A file over `max_sending_bytes` is accepted but not read: `data` stays empty, `unread_size`
// holds 10 GiB, and `size()` reports it. A file of exactly `max_sending_bytes` is read in full, so
// the limit is inclusive.
TEST(AttachFile, FileTooLargeForASendingIsNotRead) {
  testing::TempDir dir;
  sparse_file(dir / "huge.pdf", 10ull << 30);
  sparse_file(dir / "limit.pdf", max_sending_bytes);
  auto huge = attach_file((dir / "huge.pdf").string());
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_TRUE(huge->data.empty());
  EXPECT_EQ(huge->unread_size, 10ull << 30);
  EXPECT_EQ(huge->size(), 10ull << 30);
  auto limit = attach_file((dir / "limit.pdf").string());
  ASSERT_TRUE(limit) << limit.error();
  EXPECT_EQ(limit->data.size(), max_sending_bytes);
  EXPECT_FALSE(limit->unread_size);
}

// a.pdf (20 MiB) is read, but b.pdf (10 MiB) is left unread with its size kept. The empty c.pdf is
// still listed, with size 0. Nothing is dropped from the result.
TEST(AttachFiles, StopsReadingOnceTheSendingIsFull) {
  testing::TempDir dir;
  sparse_file(dir / "a.pdf", 20u << 20);
  sparse_file(dir / "b.pdf", 10u << 20);
  write_file(dir / "c.pdf", "");
  write_file(dir / "d.txt", "x");
  const std::vector<std::string> paths{(dir / "a.pdf").string(), (dir / "b.pdf").string(), (dir / "c.pdf").string()};
  auto files = attach_files(paths);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].data.size(), 20u << 20);
  EXPECT_TRUE((*files)[1].data.empty());
  EXPECT_EQ((*files)[1].size(), 10u << 20);
  EXPECT_EQ((*files)[2].size(), 0u);

  // d.txt comes before missing.pdf, and the call fails with the wrong-type text rather than a
  // missing-file error.
  const std::vector<std::string> with_bad{(dir / "a.pdf").string(), (dir / "d.txt").string(),
                                          (dir / "missing.pdf").string()};
  auto failed = attach_files(with_bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), wrong_type_text);
}

}  // namespace
}  // namespace zarvelon::outbox
