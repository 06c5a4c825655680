#pragma once
// The first-run import: on a start with an empty archive that never took the pack shipped
// with the program, that pack is imported on a thread of its own and the page is told.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "lib/archive_state.hpp"
#include "lib/host.hpp"

namespace zarvelon::lib {

inline constexpr std::string_view bundled_pack_name = "archive.zarvelon";
inline constexpr std::string_view archive_changed_event = "archive-changed";
inline constexpr std::string_view bundled_not_imported_prefix = "bundled archive not imported: ";
inline constexpr std::string_view archive_is_empty_sql = "SELECT count(*) = 0 FROM articles";

std::expected<bool, std::string> archive_is_empty(db::Connection& conn);

// Returns at once; true when it left an import running. The import holds `lock` from before
// its thread starts until it has closed its connection, so that the page's first sync waits
// for it instead of failing on a busy database. Every reason not to import is silent.
bool first_run_import(Host& host, const std::filesystem::path& data_dir, const std::shared_ptr<ArchiveLock>& lock);

// The import thread's body: reads and imports the pack, marks it imported and emits
// "archive-changed". A pack that does not import is reported as a warning.
void import_bundled_archive(Host& host, const std::filesystem::path& pack_path, const std::filesystem::path& data_dir,
                            ArchiveLock::Guard guard);

}  // namespace zarvelon::lib
