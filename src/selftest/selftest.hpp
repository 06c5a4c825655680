#pragma once
// The self-test: a few checks of what the archive depends on and what can differ from one
// installation to another. It never fails as a whole; each failure is a check with ok false.

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zarvelon::selftest {

// The checks' names, in the order run_selftest returns them.
inline constexpr std::string_view build_target_name = "יעד הבנייה";
inline constexpr std::string_view sqlite_name = "SQLite";
inline constexpr std::string_view fts5_name = "FTS5 בעברית";
inline constexpr std::string_view data_folder_name = "תיקיית הנתונים";

struct Check {
  std::string name;
  bool ok = false;
  std::string detail;  // the report on success, the failure text otherwise
};

// Runs the checks against `data_dir`: four checks, or three when no in-memory database
// opens (the full-text check needs it). A data folder that could not be resolved fails the
// data-folder check with the resolver's text.
std::vector<Check> run_selftest(const std::expected<std::filesystem::path, std::string>& data_dir);

bool all_passed(const std::vector<Check>& checks);

// An array of {"name", "ok", "detail"} objects, keys in that order. A detail may hold bytes
// that are not UTF-8 (a folder's name is bytes on Linux): dump with error_handler_t::replace,
// or the writer throws.
nlohmann::ordered_json to_json(const std::vector<Check>& checks);

// "<os>-<architecture>" of the build, such as "linux-x86_64".
std::string_view build_target();

}  // namespace zarvelon::selftest
