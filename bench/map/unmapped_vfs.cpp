// SQLite's default VFS ("unix"), with one change: the files it opens offer no memory map
// (their methods are those of version 2, without xFetch), so a connection opened through it
// reads every page with read() whatever its mmap_size. Linked into bench_query; built as
// libzarvelon_bench_unmapped.so too, which, preloaded with ZARVELON_BENCH_NO_MAP=1, makes it
// the default VFS of a whole program (bench/page_views.mjs --no-map).

#include "unmapped_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace zarvelon::bench {
namespace {

constexpr const char* vfs_name = "zarvelon-unmapped";
constexpr const char* preload_variable = "ZARVELON_BENCH_NO_MAP";
constexpr int methods_without_fetch = 2;

std::mutex mutex;
sqlite3_vfs* system_vfs = nullptr;
sqlite3_vfs unmapped_vfs{};
// Each method table of the system VFS, and its copy without xFetch.
std::array<const sqlite3_io_methods*, 8> originals{};
std::array<sqlite3_io_methods, 8> copies{};
std::atomic<int> opened{0};

const sqlite3_io_methods* without_fetch(const sqlite3_io_methods* methods) {
  const std::lock_guard guard(mutex);
  for (std::size_t i = 0; i < originals.size(); ++i) {
    if (originals[i] == methods) return &copies[i];
    if (originals[i] == nullptr) {
      originals[i] = methods;
      copies[i] = *methods;
      copies[i].iVersion = std::min(methods->iVersion, methods_without_fetch);
      return &copies[i];
    }
  }
  return methods;  // more tables than expected: this file keeps its map
}

int open_without_map(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  const int code = system_vfs->xOpen(system_vfs, name, file, flags, out_flags);
  if (code == SQLITE_OK && file->pMethods != nullptr) {
    file->pMethods = without_fetch(file->pMethods);
    ++opened;
  }
  return code;
}

bool make_vfs() {
  const std::lock_guard guard(mutex);
  if (system_vfs != nullptr) return true;
  sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
  if (found == nullptr) return false;
  system_vfs = found;
  unmapped_vfs = *found;
  unmapped_vfs.pNext = nullptr;
  unmapped_vfs.zName = vfs_name;
  unmapped_vfs.xOpen = &open_without_map;
  return true;
}

#ifdef ZARVELON_BENCH_PRELOAD
// In the preloaded library, before the program's main.
[[gnu::constructor]] void read_without_map_when_asked() {
  const char* value = std::getenv(preload_variable);
  if (value != nullptr && std::string_view(value) == "1") read_without_map(true);
}
#endif

}  // namespace

void read_without_map(bool on) {
  if (!make_vfs()) return;
  sqlite3_vfs_register(on ? &unmapped_vfs : system_vfs, 1);
}

int files_opened_without_map() { return opened; }

}  // namespace zarvelon::bench
