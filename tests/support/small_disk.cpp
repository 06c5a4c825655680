#include "support/small_disk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"

namespace zarvelon::testing {
namespace {

// The first byte of a verdict that means "no file system could be mounted".
constexpr char unavailable = '\x01';

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

bool write_whole(const char* path, std::string_view text) {
  const base::UniqueFd file(::open(path, O_WRONLY | O_CLOEXEC));
  return file && ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A mount namespace of the child's own: inside a user namespace of its own, where the system
// allows one, so that no privilege is needed (the child is root there, as the user it was);
// else without one, which takes the privilege to mount.
bool enter_own_mounts() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    return write_whole("/proc/self/setgroups", "deny") &&
           write_whole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_whole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  return ::unshare(CLONE_NEWNS) == 0;
}

// The child's whole life: its own mount namespace, the file system, the body, the verdict.
[[noreturn]] void run_child(int verdict_fd, std::size_t bytes,
                            const std::function<std::string(const std::filesystem::path&)>& body) {
  char folder[] = "/tmp/zarvelon-small-disk-XXXXXX";
  if (!enter_own_mounts() || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || !::mkdtemp(folder)) {
    write_all(verdict_fd, std::string_view(&unavailable, 1));
    std::_Exit(0);
  }
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("zarvelon-small-disk", folder, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    ::rmdir(folder);
    write_all(verdict_fd, std::string_view(&unavailable, 1));
    std::_Exit(0);
  }
  std::string verdict;
  try {
    verdict = body(folder);
  } catch (const std::exception& fault) {
    verdict = std::string("the body threw: ") + fault.what();
  } catch (...) {
    verdict = "the body threw";
  }
  write_all(verdict_fd, verdict);
  ::umount2(folder, MNT_DETACH);
  ::rmdir(folder);
  std::_Exit(0);
}

}  // namespace

std::optional<std::string> on_small_disk(std::size_t bytes,
                                         const std::function<std::string(const std::filesystem::path&)>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "no pipe to the child";
  base::UniqueFd reader(ends[0]);
  base::UniqueFd writer(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return "the child could not be started";
  if (child == 0) run_child(writer.get(), bytes, body);
  writer = base::UniqueFd();
  std::string verdict;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    verdict.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child ended abnormally (status " + std::to_string(status) + "): " + verdict;
  if (verdict.size() == 1 && verdict[0] == unavailable) return std::nullopt;
  return verdict;
}

bool fill_disk(const std::filesystem::path& folder) {
  base::UniqueFd filler(::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!filler) return false;
  const std::vector<char> block(4096, 'x');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(filler.get(), block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  return true;
}

}  // namespace zarvelon::testing
