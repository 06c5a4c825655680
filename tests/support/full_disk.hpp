#pragma once
// A disk that fills up, as SQLite sees it: a VFS over the system's own whose writes fail with
// SQLITE_FULL ("database or disk is full") once the bytes the test allows are written. While it
// lives it is SQLite's default VFS, so every connection opened meanwhile writes through it;
// connections opened before it, or still open after it, are the test's to keep apart.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <limits>

namespace zarvelon::testing {

class FullDisk {
 public:
  FullDisk();
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  // Writes of `bytes` more bytes succeed; every write after them fails.
  void allow(std::uint64_t bytes) { room_ = bytes; }
  void fill() { allow(0); }
  void empty() { allow(std::numeric_limits<std::uint64_t>::max()); }
  // Writes that failed so far.
  int refused() const { return refused_; }

  struct File;

 private:
  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags);
  static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);

  sqlite3_vfs vfs_{};
  sqlite3_vfs* base_ = nullptr;
  std::atomic<std::uint64_t> room_{std::numeric_limits<std::uint64_t>::max()};
  std::atomic<int> refused_{0};
};

}  // namespace zarvelon::testing
