#pragma once
// Settings (the `kv` table) and the upkeep of an article's full-text row. Both run on
// the caller's connection, inside whatever transaction the caller holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace zarvelon::db {

namespace keys {
inline constexpr std::string_view cursor = "cursor";
inline constexpr std::string_view imported_at = "imported_at";
inline constexpr std::string_view synced_at = "synced_at";
inline constexpr std::string_view download = "download";
inline constexpr std::string_view bundled_imported = "bundled_imported";
}  // namespace keys

// Absent when the key has no row, its value is NULL or not text, or anything fails.
std::optional<std::string> kv_get(Connection& conn, std::string_view key);
Result kv_set(Connection& conn, std::string_view key, std::string_view value);

// Rebuilds the one full-text row of an article from its index columns. The row's rowid is
// the article id; an id with no article ends with no row.
Result refresh_fts(Connection& conn, std::int64_t article_id);

// The two statements of refresh_fts, for writers that run them on prepared statements.
inline constexpr std::string_view delete_fts_row_sql = "DELETE FROM articles_fts WHERE rowid = ?";
inline constexpr std::string_view insert_fts_row_sql =
    "INSERT INTO articles_fts (rowid, title, body, article_id) "
    "SELECT id, index_title, index_meta || char(10) || coalesce(index_body, ''), id FROM articles WHERE id = ?";

}  // namespace zarvelon::db
