#pragma once
// Packs whose articles fill a file: each body holds `body_bytes` of Hebrew words made from the
// article's id, as its HTML, its text and its index half, so that the full-text index grows
// with it as it does with real articles. And the sizes of what a data folder holds.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace zarvelon::testing {

// Articles first_id .. first_id + count - 1, each with its body, all listed in `ids`.
nlohmann::json bulky_pack_json(std::int64_t first_id, std::int64_t count, std::size_t body_bytes,
                               std::string_view created = "2025-01-01T00:00:00Z",
                               std::string_view cursor = "2025-01-01");

// A pack that is newer than the one above and keeps only `ids`: the archive's prune to them.
nlohmann::json prune_pack_json(const std::vector<std::int64_t>& ids, std::string_view created = "2025-02-01T00:00:00Z",
                               std::string_view cursor = "2025-02-01");

// The bytes of a file; 0 when there is none.
std::uintmax_t file_bytes(const std::filesystem::path& file);
// The bytes of every file in a folder, the write-ahead log and its index included.
std::uintmax_t folder_bytes(const std::filesystem::path& folder);

}  // namespace zarvelon::testing
