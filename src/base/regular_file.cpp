/*
 * Reads a whole regular file after refusing paths that hold a NUL. The file is opened first and
 * then measured with fstat on that same descriptor, so the file checked is the file read. Folders,
 * other non-regular files and files above the caller's limit are never read.
 */
#include "base/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/system_error.hpp"
#include "base/unique_fd.hpp"

namespace zarvelon::base {

std::optional<std::string> path_fault(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return os_error_text(EINVAL);
  return std::nullopt;
}

std::expected<RegularFile, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t most) {
  if (auto fault = path_fault(path.native())) return std::unexpected(std::move(*fault));
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(not_regular_file_text));

  RegularFile file;
  file.size = static_cast<std::uint64_t>(info.st_size);
  // Over the limit, the measured size comes back with no bytes; the caller tells "too large" from
  // "empty" this way.
  if (file.size > most) return file;
  std::string bytes(static_cast<std::size_t>(file.size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    // A read that a signal interrupts before any byte arrives is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) break;  // the file shrank since it was measured
    got += static_cast<std::size_t>(n);
  }
  // Drops the zero-filled tail when the file shrank: measured at 100 bytes, 60 read, 60 returned.
  bytes.resize(got);
  file.bytes = std::move(bytes);
  return file;
}

}  // namespace zarvelon::base
