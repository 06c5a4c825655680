#pragma once
// Runs the built executable as a user would: its own arguments, working folder and
// environment, with standard output, standard error and the exit code captured.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarvelon::testing {

struct ProcessResult {
  int exit_code = -1;  // 128 + signal number when the process was killed
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path cwd{};  // the working folder; empty for the test's own
  // Changes to the inherited environment: a value sets the variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env{};
  // Where standard output goes instead of being captured (/dev/full, say); empty to capture.
  std::filesystem::path stdout_file{};
  // Called with the child's pid once it runs (on the calling thread, which then waits for it).
  std::function<void(pid_t)> started{};
  // The child is killed (SIGKILL) when it has not ended this long after it started; 0 for never.
  std::chrono::milliseconds kill_after{0};
};

// The whole content of a file, "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);

ProcessResult run_zarvelon(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace zarvelon::testing
