// Process entry: one of the command-line modes, or the window.

#include <csignal>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.hpp"
#include "base/error_line.hpp"
#include "base/exit_code.hpp"
#include "base/utf8.hpp"
#include "host/window.hpp"
#include "main/modes.hpp"

namespace {

using zarvelon::base::exit_status;
using zarvelon::base::ExitCode;
using zarvelon::base::write_error_line;

constexpr std::string_view selftest_option = "--selftest";
constexpr std::string_view import_option = "--import";
constexpr std::string_view sync_option = "--sync";
constexpr std::string_view default_selftest_file = "selftest.json";
constexpr std::string_view import_usage = "usage: --import <file> <dir>";
constexpr std::string_view sync_usage = "usage: --sync <dir>";
constexpr std::string_view bad_argument_text = "zarvelon: an argument is not valid UTF-8 text";

// Position of the first argument equal to `option`; the program's own path is scanned too,
// as every option is recognised only as a whole, exact argument.
std::optional<std::size_t> find_option(std::span<const std::string> args, std::string_view option) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == option) return i;
  return std::nullopt;
}

int usage(std::string_view text) {
  write_error_line(text);
  return exit_status(ExitCode::usage);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed output pipe is a failed write (reported, exit 101), not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  for (const std::string& arg : args) {
    if (!zarvelon::base::valid_utf8(arg)) {
      write_error_line(bad_argument_text);
      return exit_status(ExitCode::unexpected);
    }
  }

  // Each option has its own scan over the whole list; the first scan that finds its option
  // decides, wherever the options stand relative to each other.
  if (auto at = find_option(args, selftest_option)) {
    const std::string out = *at + 1 < args.size() ? args[*at + 1] : std::string(default_selftest_file);
    return exit_status(zarvelon::cli::run_selftest_mode(out));
  }
  if (auto at = find_option(args, import_option)) {
    if (*at + 2 >= args.size()) return usage(import_usage);
    return exit_status(zarvelon::cli::run_import_mode(args[*at + 1], args[*at + 2]));
  }
  if (auto at = find_option(args, sync_option)) {
    if (*at + 1 >= args.size()) return usage(sync_usage);
    return exit_status(zarvelon::cli::run_sync_mode(args[*at + 1]));
  }

  return zarvelon::app::run(zarvelon::host::run_window);
}
