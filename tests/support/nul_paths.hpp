#pragma once
// Paths that hold a NUL. The system reads a path only up to its first NUL, so each of these
// names a file that exists to a system call, while the whole text names something else.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/pack_writer.hpp"

namespace zarvelon::testing {

struct NulPath {
  std::string where;  // where the NUL is, for the trace
  std::string path;
};

// Writes `content` to `dir`/`stem` and to `dir`/`stem`.`extension`, then gives the paths
// that reach them (or `dir`) through a NUL.
inline std::vector<NulPath> nul_paths(const std::filesystem::path& dir, const std::string& stem,
                                      const std::string& extension, std::string_view content) {
  const std::string bare = (dir / stem).string();
  const std::string full = bare + "." + extension;
  write_file(bare, content);
  write_file(full, content);
  using namespace std::string_literals;
  return {
      {"before the extension", bare + "\0."s + extension},
      {"at the start", "\0"s + full},
      {"at the end", full + "\0"s},
      {"before a second extension", full + "\0.ignored"s},
      {"after a folder", dir.string() + "\0/"s + stem + "." + extension},
  };
}

}  // namespace zarvelon::testing
