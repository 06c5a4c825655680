// Benchmark tooling, never part of the program: while ZARVELON_BENCH_MAP is "1", every SQLite
// connection opened read-only reads its file through a memory map, as the page's connection
// once did. It stands in for sqlite3_open_v2: linked into a benchmark, or put in front of the
// program's SQLite with LD_PRELOAD (libzarvelon_bench_map.so), so that the page's reads can be
// timed with the map and without it, side by side. The connection's own settings (its
// authorizer refuses every pragma that sets) come after the open, so the map goes in first.

#include <dlfcn.h>
#include <sqlite3.h>

#include <bit>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* map_variable = "ZARVELON_BENCH_MAP";
// SQLite caps the map at its build's limit.
constexpr const char* map_pragma = "PRAGMA mmap_size = 1099511627776";

using OpenFunction = int (*)(const char*, sqlite3**, int, const char*);

bool mapping_asked() {
  const char* value = std::getenv(map_variable);
  return value && std::string_view(value) == "1";
}

}  // namespace

extern "C" int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  static const auto real_open = std::bit_cast<OpenFunction>(dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  if (!real_open) {
    *db = nullptr;
    return SQLITE_ERROR;
  }
  const int code = real_open(filename, db, flags, vfs);
  if (code == SQLITE_OK && (flags & SQLITE_OPEN_READONLY) != 0 && mapping_asked())
    sqlite3_exec(*db, map_pragma, nullptr, nullptr, nullptr);
  return code;
}
