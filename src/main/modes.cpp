#include "main/modes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include "base/end_signals.hpp"
#include "base/ending.hpp"
#include "base/error_line.hpp"
#include "base/system_error.hpp"
#include "base/unique_fd.hpp"
#include "db/archive.hpp"
#include "db/upkeep.hpp"
#include "pack/pack_file.hpp"
#include "paths/paths.hpp"
#include "selftest/selftest.hpp"
#include "sync/sync.hpp"

namespace zarvelon::cli {
namespace {

using base::write_error_line;

constexpr std::string_view write_selftest_text = "zarvelon: write selftest: ";
constexpr std::string_view write_result_text = "zarvelon: write result: ";

std::string system_error_text() { return base::system_error_text(errno); }

// Creates `path`, or truncates it, and gives it exactly `bytes`.
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(system_error_text());
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (!fd.close()) return std::unexpected(system_error_text());
  return {};
}

ExitCode fail(std::string_view text) {
  write_error_line(text);
  return ExitCode::failure;
}

// The one line of a successful mode. If it cannot be written the work is done but nobody
// learns the result, which must not read as success.
ExitCode print_result(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    write_error_line(std::string(write_result_text) + system_error_text());
    return ExitCode::unexpected;
  }
  return ExitCode::success;
}

}  // namespace

ExitCode run_selftest_mode(const std::filesystem::path& out) {
  const std::vector<selftest::Check> checks = selftest::run_selftest(paths::temp_dir());
  // A path or system text need not be UTF-8; such bytes are replaced rather than stopping the write.
  const std::string json =
      selftest::to_json(checks).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (auto wrote = write_whole_file(out, json); !wrote) {
    write_error_line(std::string(write_selftest_text) + out.string() + ": " + wrote.error());
    return ExitCode::unexpected;
  }
  return selftest::all_passed(checks) ? ExitCode::success : ExitCode::failure;
}

ExitCode run_import_mode(const std::filesystem::path& pack_file, const std::filesystem::path& archive_dir) {
  // Read before the folder is opened: a pack that cannot be read leaves no archive behind.
  auto content = pack::read_pack_file(pack_file);
  if (!content) return fail(content.error());
  std::expected<pack::ImportResult, std::string> result;
  {
    auto conn = db::open_archive(archive_dir);
    if (!conn) return fail(conn.error());
    result = pack::import_pack_file(*conn, std::move(*content));
    (void)db::tidy_archive(*conn);  // a failed import leaves its pages in the log
  }                                 // closed before the result is written
  if (!result) return fail(result.error());
  return print_result(pack::to_json(*result));
}

ExitCode run_sync_mode(const std::filesystem::path& archive_dir) {
  // A signal to end the program ends the sync at its next step, but not in the middle of a post:
  // no post starts after it, and the one under way is recorded before the process goes.
  base::catch_first_end_signal();
  std::expected<sync::SyncResult, std::string> result;
  {
    auto conn = db::open_archive(archive_dir);
    if (!conn) return fail(conn.error());
    conn->give_way_when_ending();
    result = sync::sync_archive(*conn);
    // A failed sync may have pruned and fetched before it failed. A sync asked to end leaves the
    // archive as it is, and a signal during the upkeep puts the rest of it off.
    if (!base::ending()) (void)db::tidy_archive(*conn, {.stop = [] { return base::should_give_way(); }});
  }  // closed before the result is written
  // Asked to end: the process ends as the signal would have ended it, with nothing printed.
  if (const int signal = base::caught_end_signal()) base::end_by_signal(signal);
  if (!result) return fail(result.error());
  return print_result(sync::sync_result_to_json(*result));
}

}  // namespace zarvelon::cli
