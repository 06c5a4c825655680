#pragma once
// A thin owner of SQLite handles: a connection, a prepared statement and a write
// transaction. Every failure comes back as text by one rule (see error_text).

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarvelon::db {

using Result = std::expected<void, std::string>;

class Connection {
 public:
  // Opens `path` with the given sqlite3_open_v2 flags. The handle is closed when the
  // connection is dropped.
  static std::expected<Connection, std::string> open(const std::string& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return handle_; }

  // Runs every statement of `sql` in turn, each stepped to its end; the first failure
  // stops the batch. Rows the statements return are ignored.
  Result exec(std::string_view sql);

  // SQLite's message for the last failure on this connection.
  std::string message() const;

  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }
  int changes() const { return sqlite3_changes(handle_); }

  // Keeps `state` alive until the handle has been closed: callbacks registered on the
  // handle (trace, progress handler) point into it.
  void keep_alive(std::shared_ptr<void> state) { kept_ = std::move(state); }

 private:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_ = nullptr;
  std::shared_ptr<void> kept_;  // released only after the handle is closed
};

// The text of a failed prepare of `sql`: SQLite's message, and for SQLite's generic
// error code with a known byte position " in <sql> at offset <n>".
std::string prepare_error_text(sqlite3* handle, int code, std::string_view sql);

class Statement {
 public:
  // Prepares the first statement of `sql`; `tail`, when given, receives the unread rest.
  static std::expected<Statement, std::string> prepare(Connection& conn, std::string_view sql,
                                                       std::string_view* tail = nullptr);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // A statement prepared from blanks or comments only has no handle and steps to done.
  bool empty() const { return stmt_ == nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }

  // Parameters count from 1. Text and blobs are copied by SQLite.
  Result bind(int index, std::int64_t value);
  Result bind(int index, double value);
  Result bind(int index, std::string_view value);
  Result bind(int index, const std::optional<std::string>& value);
  Result bind(int index, const std::optional<std::int64_t>& value);
  Result bind_blob(int index, std::span<const unsigned char> value);
  Result bind_null(int index);
  // Without these, a string literal would bind as a boolean or be ambiguous.
  Result bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }

  // true while a row is ready, false when done.
  std::expected<bool, std::string> step();
  // Steps to the end, ignoring rows.
  Result run();
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  int column_type(int col) const { return sqlite3_column_type(stmt_, col); }
  std::int64_t column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  double column_double(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string column_text(int col) const;
  std::optional<std::string> column_optional_text(int col) const;
  std::optional<std::int64_t> column_optional_int64(int col) const;
  std::string column_blob(int col) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result check_bind(int code);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Prepares, binds nothing and runs one statement; a convenience for fixed SQL.
Result execute(Connection& conn, std::string_view sql);

// "BEGIN IMMEDIATE" on construction; rolled back when dropped without commit(). Every
// transaction here writes: taking the write lock at the start lets the busy timeout wait
// for another writer, which SQLite never does for a read that turns into a write.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;
};

}  // namespace zarvelon::db
