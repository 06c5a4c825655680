#pragma once
// Reading a whole regular file whose size is checked before any byte is read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarvelon::base {

inline constexpr std::string_view not_regular_file_text = "not a regular file";

struct RegularFile {
  std::uint64_t size = 0;            // as measured before reading
  std::optional<std::string> bytes;  // absent when `size` was above the limit
};

// The system reads a path only up to its first NUL, so a path that holds one would name
// another file than the one checked ("secret\0.pdf" opens "secret"). Such a path is
// refused before anything is opened: os_error_text(EINVAL); nullopt for any other path.
std::optional<std::string> path_fault(std::string_view path);

// Refuses what path_fault refuses, then opens without blocking (a FIFO would wait for a
// writer), accepts only a regular file and reads it only when it is no larger than `most`
// bytes. A file that shrinks while it is read gives what it still had. Failures: the
// path's fault, os_error_text of the system's error (EISDIR for a folder), or
// not_regular_file_text.
std::expected<RegularFile, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t most);

}  // namespace zarvelon::base
