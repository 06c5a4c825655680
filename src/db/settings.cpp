/*
 * Reads and upserts text settings in the kv table and rebuilds an article's full-text row, each by
 * preparing, binding and stepping one statement at a time.
 */
#include "db/settings.hpp"

namespace zarvelon::db {

std::optional<std::string> kv_get(Connection& conn, std::string_view key) {
  auto stmt = Statement::prepare(conn, "SELECT value FROM kv WHERE key = ?");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->column_type(0) != SQLITE_TEXT) return std::nullopt;
  return stmt->column_text(0);
}

Result kv_set(Connection& conn, std::string_view key, std::string_view value) {
  // The value is bound once as ?2 and reused by the conflict clause, so setting an existing key
  // replaces its value in place.
  auto stmt = Statement::prepare(conn, "INSERT INTO kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, key); !bound) return bound;
  if (auto bound = stmt->bind(2, value); !bound) return bound;
  return stmt->run();
}

Result refresh_fts(Connection& conn, std::int64_t article_id) {
  // The delete runs first so the insert never meets an existing rowid; a failed insert leaves the
  // delete done unless the caller's transaction rolls back.
  for (std::string_view sql : {delete_fts_row_sql, insert_fts_row_sql}) {
    auto stmt = Statement::prepare(conn, sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, article_id); !bound) return bound;
    if (auto ran = stmt->run(); !ran) return ran;
  }
  return {};
}

}  // namespace zarvelon::db
