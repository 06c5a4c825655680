#include "db/sqlite.hpp"

#include <utility>

namespace zarvelon::db {

std::expected<Connection, std::string> Connection::open(const std::string& path, int flags) {
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (code != SQLITE_OK) {
    std::string text = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
    sqlite3_close_v2(handle);
    return std::unexpected(std::move(text));
  }
  return Connection(handle);
}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), kept_(std::move(other.kept_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(handle_); }

std::string Connection::message() const { return sqlite3_errmsg(handle_); }

Result Connection::exec(std::string_view sql) {
  std::string_view rest = sql;
  while (!rest.empty()) {
    std::string_view tail;
    auto stmt = Statement::prepare(*this, rest, &tail);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto ran = stmt->run(); !ran) return ran;
    rest = tail;
  }
  return {};
}

std::string prepare_error_text(sqlite3* handle, int code, std::string_view sql) {
  std::string text = sqlite3_errmsg(handle);
  const int offset = sqlite3_error_offset(handle);
  if (code == SQLITE_ERROR && offset >= 0) {
    text += " in ";
    text += sql;
    text += " at offset ";
    text += std::to_string(offset);
  }
  return text;
}

std::expected<Statement, std::string> Statement::prepare(Connection& conn, std::string_view sql,
                                                         std::string_view* tail) {
  sqlite3_stmt* stmt = nullptr;
  const char* end = nullptr;
  const int code = sqlite3_prepare_v2(conn.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, &end);
  if (code != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(prepare_error_text(conn.handle(), code, sql));
  }
  if (tail) *tail = end ? sql.substr(static_cast<std::size_t>(end - sql.data())) : std::string_view{};
  return Statement(conn.handle(), stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result Statement::check_bind(int code) {
  if (code == SQLITE_OK) return {};
  return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

Result Statement::bind(int index, std::int64_t value) { return check_bind(sqlite3_bind_int64(stmt_, index, value)); }

Result Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }

Result Statement::bind(int index, std::string_view value) {
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Result Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result Statement::bind_blob(int index, std::span<const unsigned char> value) {
  // A zero-length blob must still be a blob, not NULL: SQLite needs a non-null pointer.
  static const unsigned char nothing = 0;
  const void* data = value.empty() ? &nothing : value.data();
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Result Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

std::expected<bool, std::string> Statement::step() {
  if (!stmt_) return false;
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

Result Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_text(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!text) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::column_optional_text(int col) const {
  if (column_type(col) == SQLITE_NULL) return std::nullopt;
  return column_text(col);
}

std::optional<std::int64_t> Statement::column_optional_int64(int col) const {
  if (column_type(col) == SQLITE_NULL) return std::nullopt;
  return column_int64(col);
}

std::string Statement::column_blob(int col) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  if (!data) return {};
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result execute(Connection& conn, std::string_view sql) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->run();
}

std::expected<Transaction, std::string> Transaction::begin(Connection& conn) {
  if (auto begun = execute(conn, "BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_) (void)execute(*conn_, "ROLLBACK");
}

Result Transaction::commit() {
  if (!conn_) return {};
  auto committed = execute(*conn_, "COMMIT");
  if (committed) conn_ = nullptr;
  return committed;
}

}  // namespace zarvelon::db
