/*
 * Starts the built executable in a child process with the given arguments, working folder and
 * environment, and sends its standard output and standard error to files. All argument and
 * environment strings are built before the fork. The child only opens files, redirects, changes
 * folder, resets signals and execs, and any failure there ends it with 127. After the child is
 * reaped, the result holds its exit code, or 128 plus the signal number, and the texts read back
 * from the files.
 */
#include "cli/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

namespace zarvelon::testing {
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ProcessResult run_zarvelon(const std::vector<std::string>& args, const RunOptions& options) {
  // Files rather than pipes: nothing to drain while waiting, whatever the child writes.
  TempDir capture;
  const std::string out_path = options.stdout_file.empty() ? (capture / "out").string() : options.stdout_file.string();
  const std::string err_path = (capture / "err").string();

  // argv points into argv_text's strings, so argv_text must keep its size from here on; execve
  // gets the binary's path as argv[0] and a trailing null.
  std::vector<std::string> argv_text{ZARVELON_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Everything the child needs is made before the fork: the fake site's threads may hold
  // locks (the environment's, the allocator's) at that moment.
  std::vector<std::string> env_text;
  // Inherited variables named in options.env are dropped here, and the loop below adds back only
  // those with a value, so a nullopt change just removes the variable.
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& change : options.env) replaced = replaced || change.first == name;
    if (!replaced) env_text.emplace_back(text);
  }
  for (const auto& [name, value] : options.env) {
    // The last change of a name wins.
    std::erase_if(env_text, [&](const std::string& e) { return e.starts_with(name + "="); });
    // With changes TMPDIR=a then TMPDIR=b, the first pass pushes TMPDIR=a, and the second erases
    // it and pushes TMPDIR=b.
    if (value) env_text.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | (options.stdout_file.empty() ? O_TRUNC : 0), 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    // As from a terminal: whatever the test runner ignores, the program starts with the defaults.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_DFL);
    ::execve(ZARVELON_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  if (options.started) options.started(pid);
  const auto deadline = std::chrono::steady_clock::now() + options.kill_after;
  int status = 0;
  while (true) {
    // With kill_after at zero the wait blocks. Otherwise it polls every 10 ms and, once the
    // deadline has passed, sends SIGKILL on each poll until the child is reaped, which then reads
    // as 128 + 9 = 137.
    const pid_t ended = ::waitpid(pid, &status, options.kill_after.count() > 0 ? WNOHANG : 0);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (ended == 0) {
      if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ProcessResult run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // When output went to stdout_file, out stays empty.
  if (options.stdout_file.empty()) run.out = read_text(out_path);
  run.err = read_text(err_path);
  return run;
}

}  // namespace zarvelon::testing
