#include "db/archive.hpp"

#include <optional>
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

// The full-text table's definition, or nothing when the file has no such table.
std::expected<std::optional<std::string>, std::string> fulltext_definition(Connection& conn) {
  auto stmt = Statement::prepare(conn, "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'articles_fts'");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  return stmt->column_text(0);
}

// Gives a full-text table made before the prefix index its index, by making the table anew
// with each article's newest row keyed by the article: such a table may come from a file
// that another program wrote, with SQLite's own rowids (the migration of older files
// relies on this, as their tables all lack the index). The check is repeated inside the
// transaction, so two connections opening the same old file rebuild it once.
Result add_prefix_index(Connection& conn) {
  auto definition = fulltext_definition(conn);
  if (!definition) return std::unexpected(definition.error());
  if (!*definition || (*definition)->find(fulltext_prefix_option) != std::string::npos) return {};
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  definition = fulltext_definition(conn);
  if (!definition) return std::unexpected(definition.error());
  if (!*definition || (*definition)->find(fulltext_prefix_option) != std::string::npos) return {};
  if (auto rebuilt = conn.execute_batch(fulltext_rebuild_batch); !rebuilt) return rebuilt;
  return tx->commit();
}

Result migrate(Connection& conn, std::int64_t version) {
  if (auto created = conn.execute_batch(create_batch); !created) return created;
  if (version == 1) {
    if (auto added = add_index_columns(conn); !added) return added;
  }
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
  if (*version <= schema_version) {
    if (auto indexed = add_prefix_index(*conn); !indexed) return std::unexpected(indexed.error());
  }
  return std::move(*conn);
}

}  // namespace zarvelon::db
