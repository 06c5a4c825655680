#include "support/small_disk.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "base/system_error.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace zarvelon::testing {
namespace {

// The first byte of a verdict that means "no file system could be mounted"; the reason follows.
constexpr char unavailable = '\x01';

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

std::string failed(std::string_view what) {
  const int error = errno;
  return std::string(what) + ": " + base::system_error_text(error);
}

bool write_file(const char* path, std::string_view text) {
  const base::UniqueFd file(::open(path, O_WRONLY | O_CLOEXEC));
  if (!file) return false;
  return ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A user namespace in which this process is root, mapped to the user it was, with a mount
// namespace of its own: a tmpfs can be mounted there without privilege. Root without user
// namespaces takes the mount namespace alone.
std::string enter_user_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    if (uid == 0 && ::unshare(CLONE_NEWNS) == 0) return {};
    return failed("this system gives no user namespace");
  }
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return failed("the user namespace could not be mapped");
  return {};
}

std::string mount_tmpfs(const char* folder, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("zarvelon-small-disk", folder, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return failed("no tmpfs could be mounted");
  return {};
}

// An ext2 image of `bytes` at `image`, attached to a free loop device that lets go of it once it is
// unmounted, and mounted at `folder`.
std::string mount_ext2(const char* folder, const std::string& image, std::size_t bytes) {
  {
    const base::UniqueFd file(::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file || ::ftruncate(file.get(), static_cast<off_t>(bytes)) != 0) return failed("no image file");
  }
  const char* argv[] = {"mkfs.ext2", "-q", "-F", "-m", "0", image.c_str(), nullptr};
  pid_t mkfs = 0;
  if (::posix_spawnp(&mkfs, "mkfs.ext2", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return "mkfs.ext2 could not be started (e2fsprogs is missing)";
  int status = 0;
  if (::waitpid(mkfs, &status, 0) != mkfs || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "mkfs.ext2 failed";
  const base::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control) return failed("no loop devices");
  const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
  if (number < 0) return failed("no free loop device");
  const std::string device = "/dev/loop" + std::to_string(number);
  const base::UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
  const base::UniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (!loop || !backing || ::ioctl(loop.get(), LOOP_SET_FD, backing.get()) != 0)
    return failed("the loop device could not be set up");
  loop_info64 info{};
  info.lo_flags = LO_FLAGS_AUTOCLEAR;
  if (::ioctl(loop.get(), LOOP_SET_STATUS64, &info) != 0 ||
      ::mount(device.c_str(), folder, "ext2", MS_NOSUID | MS_NODEV, nullptr) != 0) {
    const std::string text = failed("the ext2 image could not be mounted");
    ::ioctl(loop.get(), LOOP_CLR_FD, 0);
    return text;
  }
  return {};
}

// The child's whole life: its own mount namespace, the file system, the body, the verdict.
[[noreturn]] void run_child(int verdict_fd, SmallDisk kind, std::size_t bytes,
                            const std::function<std::string(const std::filesystem::path&)>& body) {
  const auto give_up = [&](const std::string& why) {
    write_all(verdict_fd, std::string(1, unavailable) + why);
    std::_Exit(0);
  };
  std::string trouble;
  if (kind == SmallDisk::tmpfs) {
    trouble = enter_user_namespace();
  } else if (::geteuid() != 0) {
    trouble = "mounting an ext2 image takes root";
  } else if (::unshare(CLONE_NEWNS) != 0) {
    trouble = failed("no mount namespace");
  }
  if (!trouble.empty()) give_up(trouble);
  char folder[] = "/tmp/zarvelon-small-disk-XXXXXX";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) give_up(failed("mounts stay shared"));
  if (!::mkdtemp(folder)) give_up(failed("no folder to mount on"));
  const std::string image = std::string(folder) + ".img";
  trouble = kind == SmallDisk::tmpfs ? mount_tmpfs(folder, bytes) : mount_ext2(folder, image, bytes);
  if (!trouble.empty()) {
    ::unlink(image.c_str());
    ::rmdir(folder);
    give_up(trouble);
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
  ::unlink(image.c_str());
  ::rmdir(folder);
  std::_Exit(0);
}

}  // namespace

std::expected<std::string, std::string> on_small_disk(
    SmallDisk kind, std::size_t bytes, const std::function<std::string(const std::filesystem::path&)>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "no pipe to the child";
  base::UniqueFd reader(ends[0]);
  base::UniqueFd writer(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return "the child could not be started";
  if (child == 0) run_child(writer.get(), kind, bytes, body);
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
  if (!verdict.empty() && verdict[0] == unavailable) return std::unexpected(verdict.substr(1));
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
