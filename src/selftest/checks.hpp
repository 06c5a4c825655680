#pragma once
// The single checks of the self-test, for tests that need a failure the whole run cannot
// produce on a healthy machine.

#include <filesystem>
#include <string_view>

#include "db/sqlite.hpp"
#include "selftest/selftest.hpp"

namespace zarvelon::selftest {

// The full-text check's reports: the ranking on success, the count when it is wrong.
inline constexpr std::string_view ranking_prefix = "דירוג ";
inline constexpr std::string_view found_prefix = "נמצאו ";

// Builds the full-text table on `conn`, counts a phrase-and-prefix match and reports the
// bm25 ranking of a second search.
Check fts5_check(db::Connection& conn);

// Creates `data_dir`, writes a scratch database in it and deletes it again.
Check data_folder_check(const std::filesystem::path& data_dir);

// The scratch database's name inside the data folder.
inline constexpr std::string_view scratch_file_name = "selftest.sqlite";

}  // namespace zarvelon::selftest
