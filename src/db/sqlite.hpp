#pragma once
// The one place that speaks to SQLite: owners of a connection, a prepared statement, a
// copied value and a write transaction, and the operations the program needs on them.
// Every failure comes back as SQLite's message.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarvelon::db {

// The version of the SQLite library in use ("3.40.1").
std::string_view sqlite_version();

using Result = std::expected<void, std::string>;

class Statement;

// An owned copy of one column value, kept past the step that read it.
class Value {
 public:
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value();

 private:
  friend class Statement;
  explicit Value(sqlite3_value* value) : value_(value) {}
  sqlite3_value* value_ = nullptr;
};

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

  // Runs every statement of `sql` in turn, each stepped to its end; the first failure
  // stops the batch. Rows the statements return are ignored.
  Result execute_batch(std::string_view sql);
  // Prepares, binds nothing and runs the one statement `sql`; a convenience for fixed SQL.
  Result execute_statement(std::string_view sql);

  // SQLite's message for the last failure on this connection.
  std::string message() const;
  // The primary result code (SQLITE_INTERRUPT, say) of the last failure on this connection.
  int primary_error_code() const;

  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Whether a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;

  // Set-up of the handle.
  void use_extended_result_codes();
  // How long a statement waits for another connection's lock before it fails as busy.
  void set_busy_timeout(std::chrono::milliseconds timeout);
  // Sets a boolean SQLITE_DBCONFIG_* option and checks that it took.
  Result configure(int option, bool on);
  // Sets one of the SQLITE_LIMIT_* limits.
  void set_limit(int limit, int value);
  // Every statement prepared from now on is checked action by action (see sqlite3_set_authorizer).
  using Authorizer = int (*)(void* context, int action, const char* first, const char* second, const char* database,
                             const char* trigger);
  Result set_authorizer(Authorizer authorizer);
  // Interrupts a statement that runs longer than `limit`; it then fails with
  // SQLITE_INTERRUPT. Statements that a virtual table such as FTS5 runs inside it do not
  // restart its clock.
  Result limit_statement_time(std::chrono::milliseconds limit);
  // Once the program is ending, a statement on this connection stops (SQLITE_INTERRUPT) unless its
  // thread has work to finish (base/ending.hpp): a long import or sync gives way to a sending
  // that waits behind it.
  void give_way_when_ending();
  // Stops the running statement, and every statement it runs inside itself, with SQLITE_INTERRUPT
  // as soon as `wanted` answers true; asked every hundred virtual-machine steps. It takes
  // the place of limit_statement_time's budget. An empty `wanted` removes the check.
  void stop_when(std::function<bool()> wanted);

 private:
  friend class Statement;
  friend class Transaction;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_ = nullptr;
  std::shared_ptr<void> kept_;  // state that callbacks on the handle use; released after the handle is closed
};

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
  int parameter_count() const;

  // Parameters count from 1. Text and blobs are copied by SQLite.
  Result bind(int index, std::int64_t value);
  Result bind(int index, double value);
  Result bind(int index, std::string_view value);
  Result bind(int index, const std::optional<std::string>& value);
  Result bind(int index, const std::optional<std::int64_t>& value);
  Result bind_blob(int index, std::span<const unsigned char> value);
  Result bind_null(int index);
  Result bind(int index, const Value& value);
  // A pointer that only SQL functions asking for `type` can see (sqlite3_bind_pointer).
  Result bind_pointer(int index, void* pointer, const char* type);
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
  // The column's name ("" when SQLite has none to give).
  std::string_view column_name(int col) const;
  std::string column_text(int col) const;
  // The text without a copy, valid until the statement steps, resets or is dropped.
  std::string_view column_text_view(int col) const;
  std::optional<std::string> column_optional_text(int col) const;
  std::optional<std::int64_t> column_optional_int64(int col) const;
  std::string column_blob(int col) const;
  // A copy of the value, whatever its type, that outlives the row; fails only when memory does.
  std::expected<Value, std::string> copy_column(int col) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result check_bind(int code);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// For tests: sets the log's room aside as on a file system without fallocate (ext2, NFSv3).
void reserve_log_room_without_fallocate(bool on);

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

  // Writes the changes made so far out to disk, still uncommitted, and sets aside the room that
  // commit() then needs (in write-ahead logging, a few frames at the end of the log). A full disk
  // shows here, before the caller acts outside the database on the change, and not in commit()
  // afterwards. On a failure the transaction can only be rolled back.
  Result prepare_commit();
  Result commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;
};

}  // namespace zarvelon::db
