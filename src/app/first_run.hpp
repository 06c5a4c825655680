#pragma once
// The first-run import: on a start with an empty archive that never took the pack shipped
// with the program, that pack is imported as the archive executor's first job and the page
// is told.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "commands/archive_executor.hpp"
#include "commands/host.hpp"
#include "commands/runtime.hpp"
#include "db/sqlite.hpp"

namespace zarvelon::app {

inline constexpr std::string_view bundled_pack_name = "archive.zarvelon";
inline constexpr std::string_view archive_changed_event = "archive-changed";
inline constexpr std::string_view bundled_not_imported_prefix = "bundled archive not imported: ";
inline constexpr std::string_view archive_is_empty_sql = "SELECT count(*) = 0 FROM articles";

std::expected<bool, std::string> archive_is_empty(db::Connection& conn);

// Returns at once: true when it queued the import, false for every (silent) reason not to
// import, or the executor's failure to start its thread, which the caller decides about.
// Queued before any command can be, the import runs first, so the page's first sync waits
// for it instead of failing on a busy database. Its job reaches `host` only through the main
// loop's handle, so it may outlive both the host and the application.
std::expected<bool, std::string> first_run_import(commands::Host& host, commands::ArchiveExecutor& executor,
                                                  const std::filesystem::path& data_dir);

// The import job's body: reads and imports the pack, marks it imported and emits
// "archive-changed" on the main loop. A pack that does not import is reported as a warning;
// a fault inside it breaks the executor, as any job's does.
commands::JobResult import_bundled_archive(const std::shared_ptr<base::MainLoop>& main_loop, commands::Host& host,
                                           const std::filesystem::path& pack_path,
                                           const std::filesystem::path& data_dir);

}  // namespace zarvelon::app
