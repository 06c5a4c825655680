/*
 * Resolves the per-user folders from environment variables, taking a variable only when its value
 * starts with '/'. data_dir only builds a path. temp_dir prefers XDG_RUNTIME_DIR, otherwise
 * creates a per-uid folder under TMPDIR or /tmp, and the chosen folder must pass check_private.
 * executable_dir reads the /proc/self/exe link. Failures come back as text, and system errors are
 * prefixed with the path.
 */
#include "paths/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/system_error.hpp"

namespace zarvelon::paths {
namespace {

constexpr std::string_view no_home_text = "no home folder: neither XDG_DATA_HOME nor HOME is an absolute path";
constexpr std::string_view not_a_folder_text = " is not a folder";
constexpr std::string_view foreign_owner_text = " belongs to another user";
constexpr std::string_view shared_folder_text = " can be written by other users";

// Only absolute values count: a relative one would depend on the working folder, and the
// XDG rules say to ignore it.
const char* absolute_env(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

std::string system_error_text(const std::filesystem::path& where, int error) {
  return where.string() + ": " + base::system_error_text(error);
}

std::expected<void, std::string> check_private(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow a symlink at the path, so a link shows as a link and fails the folder
  // test instead of being followed.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(system_error_text(dir, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir.string() + std::string(not_a_folder_text));
  // This is the effective uid, the same one that mkdir gives a newly created folder as its owner.
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + std::string(foreign_owner_text));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(dir.string() + std::string(shared_folder_text));
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_dir() {
  if (const char* data_home = absolute_env("XDG_DATA_HOME")) return std::filesystem::path(data_home) / app_identifier;
  if (const char* home = absolute_env("HOME")) return std::filesystem::path(home) / ".local" / "share" / app_identifier;
  return std::unexpected(std::string(no_home_text));
}

std::expected<std::filesystem::path, std::string> temp_dir() {
  if (const char* runtime = absolute_env("XDG_RUNTIME_DIR")) {
    std::filesystem::path dir(runtime);
    // Under su or sudo the variable may still name the other user's folder: fall back.
    if (check_private(dir)) return dir;
  }
  const char* base = absolute_env("TMPDIR");
  // With uid 1000 and no TMPDIR this is /tmp/zarvelon-1000.
  std::filesystem::path dir = std::filesystem::path(base ? base : "/tmp") / ("zarvelon-" + std::to_string(::geteuid()));
  // EEXIST is accepted so that a folder left by an earlier run is reused, and check_private then
  // decides whether it is ours. The umask can only narrow 0700, never widen it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error_text(dir, errno));
  if (auto ours = check_private(dir); !ours) return std::unexpected(ours.error());
  return dir;
}

std::expected<std::filesystem::path, std::string> executable_dir() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return self.parent_path();
}

}  // namespace zarvelon::paths
