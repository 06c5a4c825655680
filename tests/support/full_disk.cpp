/*
 * A SQLite VFS that copies the default one, replaces only xOpen, and registers itself as the new
 * default. Each opened file is a File header followed by the real file's storage in the same
 * allocation. Its method table forwards every call to the real file except xWrite, which first
 * takes the write's size from the shared room_ budget and fails with SQLITE_FULL when too little
 * is left. Database, journal and WAL files all draw on the same budget.
 */
#include "support/full_disk.hpp"

#include <stdexcept>

namespace zarvelon::testing {

// Our file first, the system VFS's file right behind it in the same allocation.
struct FullDisk::File {
  // base must stay first: SQLite passes &base, which is cast back to File*.
  sqlite3_file base;
  FullDisk* disk;
  sqlite3_file* real;
};

namespace {

constexpr const char* vfs_name = "zarvelon-full-disk";

// Reaches the system's file, which open placed right after the File header.
sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<FullDisk::File*>(file)->real; }

// Everything but writes goes to the system's file as it is.
const sqlite3_io_methods forwarding_methods = {
    3,
    [](sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); },
    [](sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
      return real(file)->pMethods->xRead(real(file), data, amount, offset);
    },
    nullptr,  // xWrite: set by FullDisk
    [](sqlite3_file* file, sqlite3_int64 size) { return real(file)->pMethods->xTruncate(real(file), size); },
    [](sqlite3_file* file, int flags) { return real(file)->pMethods->xSync(real(file), flags); },
    [](sqlite3_file* file, sqlite3_int64* size) { return real(file)->pMethods->xFileSize(real(file), size); },
    [](sqlite3_file* file, int lock) { return real(file)->pMethods->xLock(real(file), lock); },
    [](sqlite3_file* file, int lock) { return real(file)->pMethods->xUnlock(real(file), lock); },
    [](sqlite3_file* file, int* out) { return real(file)->pMethods->xCheckReservedLock(real(file), out); },
    [](sqlite3_file* file, int op, void* arg) { return real(file)->pMethods->xFileControl(real(file), op, arg); },
    [](sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); },
    [](sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); },
    [](sqlite3_file* file, int page, int size, int extend, void volatile** out) {
      // The shared-memory calls are forwarded too, so WAL mode works through the wrapper.
      return real(file)->pMethods->xShmMap(real(file), page, size, extend, out);
    },
    [](sqlite3_file* file, int offset, int count, int flags) {
      return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
    },
    [](sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); },
    [](sqlite3_file* file, int remove) { return real(file)->pMethods->xShmUnmap(real(file), remove); },
    [](sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
      return real(file)->pMethods->xFetch(real(file), offset, amount, out);
    },
    [](sqlite3_file* file, sqlite3_int64 offset, void* page) {
      return real(file)->pMethods->xUnfetch(real(file), offset, page);
    },
};

// Copies the table and sets the one function that differs.
sqlite3_io_methods with_writes(int (*write)(sqlite3_file*, const void*, int, sqlite3_int64)) {
  sqlite3_io_methods methods = forwarding_methods;
  methods.xWrite = write;
  return methods;
}

}  // namespace

FullDisk::FullDisk() : base_(sqlite3_vfs_find(nullptr)) {
  if (!base_ || base_->iVersion < 3) throw std::runtime_error("no system VFS to stand on");
  vfs_ = *base_;
  // SQLite allocates szOsFile bytes for each open file, so this leaves room for File and, right
  // after it, the base VFS's own file.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
  vfs_.zName = vfs_name;
  vfs_.pAppData = this;
  vfs_.xOpen = &FullDisk::open;
  // The 1 makes it the default VFS.
  if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) throw std::runtime_error("the VFS was not registered");
}

// If it is still the default, SQLite makes another registered VFS the default.
FullDisk::~FullDisk() { sqlite3_vfs_unregister(&vfs_); }

int FullDisk::open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* disk = static_cast<FullDisk*>(vfs->pAppData);
  auto* own = reinterpret_cast<File*>(file);
  own->disk = disk;
  own->real = reinterpret_cast<sqlite3_file*>(own + 1);
  // Stays null until the real open succeeds, so SQLite does not call this wrapper's xClose on a
  // file that failed to open.
  own->base.pMethods = nullptr;
  const int code = disk->base_->xOpen(disk->base_, name, own->real, flags, out_flags);
  if (code != SQLITE_OK || !own->real->pMethods) return code;
  // Built once and shared by every file opened through any FullDisk.
  static const sqlite3_io_methods methods = with_writes(&FullDisk::write);
  own->base.pMethods = &methods;
  return SQLITE_OK;
}

int FullDisk::write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* own = reinterpret_cast<File*>(file);
  FullDisk& disk = *own->disk;
  const auto bytes = static_cast<std::uint64_t>(amount);
  std::uint64_t room = disk.room_.load();
  // A compare-and-swap loop, so two writers cannot spend the same room; on failure
  // compare_exchange_weak reloads room and the check runs again. With 4096 bytes left, a 4096-byte
  // write leaves 0, and the next write of any size is refused without reaching the disk.
  do {
    if (room < bytes) {
      ++disk.refused_;
      return SQLITE_FULL;
    }
  } while (!disk.room_.compare_exchange_weak(room, room - bytes));
  return own->real->pMethods->xWrite(own->real, data, amount, offset);
}

}  // namespace zarvelon::testing
