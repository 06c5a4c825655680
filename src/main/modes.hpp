#pragma once
// The command-line modes: each runs without a window on the main thread and gives the
// process's exit code.

#include <filesystem>

#include "base/exit_code.hpp"

namespace zarvelon::cli {

using base::ExitCode;

// Runs the self-test in the private temporary folder and writes its checks to `out` as
// indented JSON. failure when a check failed; unexpected when `out` cannot be written.
ExitCode run_selftest_mode(const std::filesystem::path& out);

// Imports a pack file into the archive in `archive_dir` and prints the result as JSON.
ExitCode run_import_mode(const std::filesystem::path& pack_file, const std::filesystem::path& archive_dir);

// Syncs the archive in `archive_dir` with the site and prints the result as JSON. SIGTERM, SIGINT
// or SIGHUP ends it once a post under way is recorded, by that signal, with nothing printed; a
// second one ends it at once.
ExitCode run_sync_mode(const std::filesystem::path& archive_dir);

}  // namespace zarvelon::cli
