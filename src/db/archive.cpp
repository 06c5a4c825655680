#include "db/archive.hpp"

#include <set>
#include <system_error>

#include "db/schema.hpp"

namespace zarvelon::db {
namespace {

constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::expected<std::int64_t, std::string> read_user_version(Connection& conn) {
  auto stmt = Statement::prepare(conn, "PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->column_int64(0) : 0;
}

// Adds the index columns a version-1 file lacks, all in one transaction, skipping any
// that exist: a crash halfway must not leave a file that fails on every later start.
Result add_index_columns(Connection& conn) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  std::set<std::string> present;
  {
    auto info = Statement::prepare(conn, "SELECT name FROM pragma_table_info('articles')");
    if (!info) return std::unexpected(info.error());
    while (true) {
      auto row = info->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      present.insert(info->column_text(0));
    }
  }
  for (std::string_view column : index_columns) {
    if (present.contains(std::string(column))) continue;
    if (auto added = conn.execute_statement("ALTER TABLE articles ADD COLUMN " + std::string(column) + " TEXT"); !added)
      return added;
  }
  return tx->commit();
}

// Full-text rows are keyed by their article (rowid = article id) so that one row can be
// replaced without scanning the table. Files from before that keep SQLite's own rowids;
// re-key them once, keeping the newest row of each article.
Result rekey_fulltext_rows(Connection& conn) {
  {
    auto probe = Statement::prepare(conn, "SELECT 1 FROM articles_fts WHERE rowid IS NOT article_id LIMIT 1");
    if (!probe) return std::unexpected(probe.error());
    auto row = probe->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  if (auto done = conn.execute_batch(R"sql(
      CREATE TEMP TABLE fts_rekey AS
        SELECT rowid AS old_rowid, title, body, CAST(article_id AS INTEGER) AS article_id FROM articles_fts;
      DELETE FROM articles_fts;
      INSERT INTO articles_fts (rowid, title, body, article_id)
        SELECT article_id, title, body, article_id FROM fts_rekey
        WHERE old_rowid IN (SELECT max(old_rowid) FROM fts_rekey WHERE article_id IS NOT NULL GROUP BY article_id);
      DROP TABLE temp.fts_rekey;
    )sql");
      !done)
    return done;
  return tx->commit();
}

Result migrate(Connection& conn, std::int64_t version) {
  if (auto created = conn.execute_batch(create_batch); !created) return created;
  if (version == 1) {
    if (auto added = add_index_columns(conn); !added) return added;
  }
  if (auto rekeyed = rekey_fulltext_rows(conn); !rekeyed) return rekeyed;
  return conn.execute_statement("PRAGMA user_version = " + std::to_string(schema_version));
}

}  // namespace

std::string archive_path(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::absolute(data_dir / archive_file_name, ec);
  return (ec ? data_dir / archive_file_name : file).string();
}

std::expected<Connection, std::string> connect_to_archive(const std::filesystem::path& data_dir, int flags) {
  auto conn = Connection::open(archive_path(data_dir), flags);
  if (!conn) return std::unexpected(conn.error());
  conn->use_extended_result_codes();
  conn->set_busy_timeout(std::chrono::milliseconds(busy_timeout_ms));
  return conn;
}

std::expected<Connection, std::string> open_archive(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(ec.message());

  auto conn = connect_to_archive(data_dir, open_flags);
  if (!conn) return std::unexpected(conn.error());
  if (auto set = conn->execute_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = OFF;"); !set)
    return std::unexpected(set.error());
  auto version = read_user_version(*conn);
  if (!version) return std::unexpected(version.error());
  if (*version < schema_version) {
    if (auto migrated = migrate(*conn, *version); !migrated) return std::unexpected(migrated.error());
  }
  return std::move(*conn);
}

}  // namespace zarvelon::db
