#include "db/mapped_reads.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "base/hex.hpp"
#include "db/archive.hpp"

namespace zarvelon::db {
namespace {

// Up to guard_mapped_reads, the code runs inside the signal handler: system calls and plain
// memory only, no allocation, no locks.

struct sigaction previous_action {};
std::uintptr_t page_size = 4096;

// Room for one line of /proc/self/maps: the fields take under 100 bytes, the path at most PATH_MAX.
constexpr std::size_t line_capacity = 4096 + 256;

bool parse_hex(std::string_view text, std::uintptr_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    const int digit = base::hex_digit_value(c);
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uintptr_t>(digit);
  }
  return true;
}

// The next field of a maps line, with the blanks before it skipped.
std::string_view next_field(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  return field;
}

// Whether `line` ("start-end perms offset device inode path") maps `address` read-only and shared
// from an archive file; its end address then goes to `end`.
bool maps_archive_at(std::string_view line, std::uintptr_t address, std::uintptr_t& end) {
  const std::string_view range = next_field(line);
  const std::size_t dash = range.find('-');
  std::uintptr_t start = 0;
  if (dash == std::string_view::npos || !parse_hex(range.substr(0, dash), start) ||
      !parse_hex(range.substr(dash + 1), end))
    return false;
  if (address < start || address >= end) return false;
  if (next_field(line) != "r--s") return false;
  for (int skipped = 0; skipped < 3; ++skipped) next_field(line);  // offset, device, inode
  const std::size_t path_start = line.find_first_not_of(' ');
  if (path_start == std::string_view::npos) return false;
  std::string_view path = line.substr(path_start);
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
  return path.ends_with(archive_file_name) && path.size() > archive_file_name.size() &&
         path[path.size() - archive_file_name.size() - 1] == '/';
}

// The end of the archive mapping that holds `address`, or 0 when no archive mapping does.
std::uintptr_t archive_mapping_end(std::uintptr_t address) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char line[line_capacity];
  std::size_t used = 0;
  bool overlong = false;  // the line being read did not fit; it is skipped
  std::uintptr_t found = 0;
  char chunk[1024];
  while (found == 0) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && found == 0; ++i) {
      const char c = chunk[i];
      if (c != '\n') {
        if (used < line_capacity)
          line[used++] = c;
        else
          overlong = true;
        continue;
      }
      std::uintptr_t end = 0;
      if (!overlong && maps_archive_at(std::string_view(line, used), address, end)) found = end;
      used = 0;
      overlong = false;
    }
  }
  ::close(fd);
  return found;
}

// Whether the signal was sent (kill, sigqueue, tgkill) rather than raised by a fault: then no
// faulting instruction runs again after the handler.
bool was_sent(const siginfo_t* info) { return info->si_code <= 0; }

// As without the guard: the handler that was there before, or the signal's default action, which
// ends the process. The guard itself stays for the next fault, unless the process ends.
void pass_on(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal, info, context);
  } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
  } else if (previous_action.sa_handler == SIG_IGN && was_sent(info)) {
    // Ignored, as it was. (A fault cannot be ignored: the system ends the process for it.)
  } else {
    // The default action: the signal comes again, pending until this handler returns, and ends
    // the process. For a fault the read, tried again on return, would raise it anew as well.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(signal);
  }
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  // The system calls below must not change errno for the code the fault interrupted.
  const int saved_errno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t end = info->si_code == BUS_ADRERR ? archive_mapping_end(address) : 0;
  if (end != 0) {
    // Zero-filled pages in place of the lost ones, from the faulting page to the mapping's end: a
    // file cut short has lost them all. The read is then tried again and finds zeros.
    const std::uintptr_t first = address & ~(page_size - 1);
    void* replaced =
        ::mmap(reinterpret_cast<void*>(first), end - first, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (replaced != MAP_FAILED) {
      errno = saved_errno;
      return;
    }
  }
  pass_on(signal, info, context);
  errno = saved_errno;
}

}  // namespace

void guard_mapped_reads() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    if (const long size = ::sysconf(_SC_PAGESIZE); size > 0) page_size = static_cast<std::uintptr_t>(size);
    // The handler that comes before is in place before the guard can be called.
    ::sigaction(SIGBUS, nullptr, &previous_action);
    struct sigaction action {};
    action.sa_sigaction = &on_bus_error;
    action.sa_flags = SA_SIGINFO;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
  });
}

}  // namespace zarvelon::db
