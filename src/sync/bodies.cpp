// Which bodies the archive keeps: the choice by download mode and wanted list, the
// clearing of stored bodies, and the stamp of a finished sync.

#include "db/settings.hpp"
#include "sync/sync.hpp"

namespace zarvelon::sync {
namespace {

constexpr std::string_view chosen_mode = "chosen";

// A body is outdated when it was never stored or its stamp is older than the article's updated_at.
// The newest publications come first.
constexpr std::string_view all_mode_sql =
    "SELECT id FROM articles WHERE body_updated_at IS NULL OR body_updated_at < updated_at ORDER BY published_at DESC";

// In chosen mode an outdated article qualifies if it already holds a body or is wanted by id, by
// masechta, or by any entry of its topics JSON array. Ids are compared as text, so a wanted value
// '42' matches article 42.
constexpr std::string_view chosen_mode_sql =
    "SELECT a.id FROM articles a\n"
    "  WHERE (a.body_updated_at IS NULL OR a.body_updated_at < a.updated_at)\n"
    "  AND (a.body_html IS NOT NULL\n"
    "    OR EXISTS (SELECT 1 FROM wanted w WHERE w.kind = 'article' AND w.value = CAST(a.id AS TEXT))\n"
    "    OR EXISTS (SELECT 1 FROM wanted w WHERE w.kind = 'masechta' AND w.value = a.masechta)\n"
    "    OR EXISTS (SELECT 1 FROM wanted w, json_each(a.topics) t WHERE w.kind = 'topic' AND w.value = t.value))\n"
    "  ORDER BY a.published_at DESC";

// Only rows that still hold a body are changed, so changes() counts bodies actually cleared, and a
// repeated id adds nothing the second time.
constexpr std::string_view clear_body_sql =
    "UPDATE articles SET body_html = NULL, body_text = NULL, body_updated_at = NULL, index_body = NULL\n"
    "  WHERE id = ? AND body_html IS NOT NULL";
constexpr std::string_view clear_refs_sql = "DELETE FROM refs WHERE article_id = ?";

// The first sync inserts synced_at, and later ones overwrite it with SQLite's datetime('now'), a
// UTC text.
constexpr std::string_view mark_synced_sql =
    "INSERT INTO kv (key, value) VALUES ('synced_at', datetime('now')) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

constexpr std::string_view not_an_id_text = "an article id that is not an integer";

}  // namespace

std::expected<std::vector<std::int64_t>, std::string> bodies_needed(db::Connection& conn) {
  // Any download setting other than exactly "chosen", including an absent one, selects every
  // outdated body.
  const std::optional<std::string> mode = db::kv_get(conn, db::keys::download);
  auto stmt = db::Statement::prepare(conn, mode == chosen_mode ? chosen_mode_sql : all_mode_sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return ids;
    if (stmt->column_type(0) != SQLITE_INTEGER) return std::unexpected(std::string(not_an_id_text));
    ids.push_back(stmt->column_int64(0));
  }
}

std::expected<std::uint64_t, std::string> clear_bodies(db::Connection& conn, std::span<const std::int64_t> ids) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  std::vector<db::Statement> steps;
  // Full-text rows are keyed by article id, so the old row goes by rowid.
  for (std::string_view sql : {clear_body_sql, clear_refs_sql, db::delete_fts_row_sql, db::insert_fts_row_sql}) {
    auto stmt = db::Statement::prepare(conn, sql);
    if (!stmt) return std::unexpected(stmt.error());
    steps.push_back(std::move(*stmt));
  }
  std::uint64_t cleared = 0;
  for (const std::int64_t id : ids) {
    // For each id the four statements run in order: clear the body, drop its refs, delete the old
    // full-text row and insert a new one. changes() is read right after the first, before later
    // steps overwrite it.
    for (std::size_t i = 0; i < steps.size(); ++i) {
      db::Statement& step = steps[i];
      step.reset();
      if (auto bound = step.bind(1, id); !bound) return std::unexpected(bound.error());
      if (auto ran = step.run(); !ran) return std::unexpected(ran.error());
      if (i == 0) cleared += static_cast<std::uint64_t>(conn.changes());
    }
  }
  // All ids are cleared in one transaction, and the count is returned only once the commit has
  // succeeded.
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return cleared;
}

db::Result mark_synced(db::Connection& conn) { return conn.execute_statement(mark_synced_sql); }

}  // namespace zarvelon::sync
