#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "outbox/outbox.hpp"
#include "sync/text.hpp"

namespace zarvelon::outbox {
namespace {

constexpr std::string_view fallback_name = "file";
constexpr std::string_view not_regular_text = "not a regular file";

struct KnownType {
  std::string_view extension;
  std::string_view type;
};
constexpr std::array<KnownType, 7> known_types{{
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"pdf", "application/pdf"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"heic", "image/heic"},
}};

// The last component that names something: "x.pdf/" and "x.pdf/." name x.pdf, which then
// fails as unreadable when it is no folder.
std::string file_name(const std::string& path) {
  std::filesystem::path named(path);
  while (named.has_relative_path() && (named.filename().empty() || named.filename() == ".")) {
    named = named.parent_path();
  }
  std::string name = named.filename().string();
  if (name.empty() || name == "." || name == ".." || !sync::valid_utf8(name)) return std::string(fallback_name);
  return name;
}

// Only ASCII letters are folded: no other character lower-cases to a letter of the
// known extensions, so the full Unicode mapping would match nothing more.
std::string lower_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string extension(dot == std::string_view::npos ? name : name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string unreadable(std::string_view reason) { return std::string(unreadable_file_prefix) + std::string(reason); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens without blocking (a FIFO would wait for a writer) and reads only a regular file,
// and only when it is no larger than `budget`.
std::expected<Attachment, std::string> read_file(const std::string& path, Attachment file, std::uint64_t budget) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(unreadable(os_error_text(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(unreadable(os_error_text(errno)));
  if (S_ISDIR(info.st_mode)) return std::unexpected(unreadable(os_error_text(EISDIR)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(unreadable(not_regular_text));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > budget) {
    file.unread_size = size;
    return file;
  }
  file.data.resize(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd.get(), file.data.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(unreadable(os_error_text(errno)));
    if (n == 0) break;  // the file shrank since it was measured
    got += static_cast<std::size_t>(n);
  }
  file.data.resize(got);
  return file;
}

std::expected<Attachment, std::string> attach_within(const std::string& path, std::uint64_t budget) {
  Attachment file;
  file.name = file_name(path);
  const std::string extension = lower_extension(file.name);
  const auto known = std::find_if(known_types.begin(), known_types.end(),
                                  [&](const KnownType& t) { return t.extension == extension; });
  if (known == known_types.end()) return std::unexpected(std::string(wrong_type_text));
  file.type = known->type;
  return read_file(path, std::move(file), budget);
}

}  // namespace

std::expected<Attachment, std::string> attach_file(const std::string& path) {
  return attach_within(path, max_sending_bytes);
}

std::expected<std::vector<Attachment>, std::string> attach_files(std::span<const std::string> paths) {
  std::vector<Attachment> files;
  std::uint64_t total = 0;
  for (const std::string& path : paths) {
    const std::uint64_t budget = total > max_sending_bytes ? 0 : max_sending_bytes - total;
    auto file = attach_within(path, budget);
    if (!file) return std::unexpected(file.error());
    total += file->size();
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace zarvelon::outbox
