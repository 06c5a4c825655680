#include "db/sqlite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/ending.hpp"
#include "base/unique_fd.hpp"

namespace zarvelon::db {
namespace {

using Clock = std::chrono::steady_clock;

// Virtual-machine instructions between two looks at the clock.
constexpr int progress_interval = 1000;
// Between two questions whether to stop: a statement that copies rows takes a few per row.
constexpr int stop_check_interval = 100;

// The text of a failed prepare of `sql`: SQLite's message, and for SQLite's generic
// error code with a known byte position " in <sql> at offset <n>".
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

// The time budget of the statement that is running. A virtual table such as FTS5 runs
// statements of its own inside the outer statement; they start while the outer one is
// busy and must not restart its clock.
struct Budget {
  Clock::duration limit;
  Clock::time_point started;
  sqlite3_stmt* outer = nullptr;  // may have been finalized since: compared, never followed blindly
};

bool still_prepared(sqlite3* db, sqlite3_stmt* stmt) {
  for (sqlite3_stmt* each = sqlite3_next_stmt(db, nullptr); each; each = sqlite3_next_stmt(db, each)) {
    if (each == stmt) return true;
  }
  return false;
}

int on_statement_start(unsigned type, void* context, void* statement, void*) {
  if (type != SQLITE_TRACE_STMT) return 0;
  auto* budget = static_cast<Budget*>(context);
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  const bool nested = budget->outer && budget->outer != stmt &&
                      still_prepared(sqlite3_db_handle(stmt), budget->outer) && sqlite3_stmt_busy(budget->outer);
  if (!nested) {
    budget->outer = stmt;
    budget->started = Clock::now();
  }
  return 0;
}

int on_progress(void* context) {
  const auto* budget = static_cast<const Budget*>(context);
  return Clock::now() - budget->started > budget->limit ? 1 : 0;
}

// A frame of the write-ahead log: a page and its 24-byte header.
constexpr std::int64_t wal_frame_header_bytes = 24;
// Frames set aside for a commit: it appends one, the page that carries the commit mark; the
// rest costs nothing and covers a page the transaction still holds.
constexpr std::int64_t commit_room_frames = 4;

// The one value of a pragma that reports a setting.
std::expected<Statement, std::string> pragma_value(Connection& conn, std::string_view sql) {
  auto stmt = Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(sql) + " gave no value");
  return stmt;
}

std::atomic<bool> without_fallocate{false};

bool no_room(int error) { return error == ENOSPC || error == EDQUOT; }

Result disk_full() { return std::unexpected(std::string(sqlite3_errstr(SQLITE_FULL))); }

// Whether the last `bytes` of the file are zeros, read at `size`, its end.
bool ends_in_zeros(int fd, std::int64_t size, std::int64_t bytes) {
  if (size < bytes) return false;
  std::vector<char> tail(static_cast<std::size_t>(bytes));
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t read = ::pread(fd, tail.data() + got, tail.size() - got, size - bytes + static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return false;
    got += static_cast<std::size_t>(read);
  }
  return std::all_of(tail.begin(), tail.end(), [](char c) { return c == 0; });
}

// The room set aside by writing it: zero bytes past the end of the log, which its recovery reads as
// no frame (a frame's header never is all zeros) and the commit then overwrites. Flushed, so that
// a file system that finds its room only when it writes back (NFS) says so here. When the log
// already ends in that many zeros, set aside by an earlier transaction and left unused, the commit
// finds its room there: the log grows by no more than the frames written to it.
Result write_room_past_end(int fd, std::int64_t size, std::int64_t bytes) {
  if (ends_in_zeros(fd, size, bytes)) return {};
  const std::vector<char> zeros(static_cast<std::size_t>(bytes), 0);
  std::size_t written = 0;
  while (written < zeros.size()) {
    const ssize_t wrote =
        ::pwrite(fd, zeros.data() + written, zeros.size() - written, size + static_cast<off_t>(written));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return no_room(errno) ? disk_full() : Result{};
    written += static_cast<std::size_t>(wrote);
  }
  if (::fdatasync(fd) != 0 && no_room(errno)) return disk_full();
  return {};
}

// Sets aside `bytes` of disk past the end of the log file, so that the commit's append finds its
// blocks already there: with fallocate, which leaves the file's size as it is, or, on a file
// system without it (ext2, NFSv3, some FUSE file systems), by writing them. Any other failure
// leaves the commit to the space it finds then, as without this step; only a lack of space itself
// is a failure. The end is looked up now, so a log cut short since the last transaction (a
// checkpoint that truncated it) is no matter.
Result reserve_past_end(const char* path, std::int64_t bytes) {
  const base::UniqueFd file(::open(path, O_RDWR | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) return {};
  if (!without_fallocate.load()) {
    if (::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, info.st_size, bytes) == 0) return {};
    if (no_room(errno)) return disk_full();
    if (errno != EOPNOTSUPP && errno != ENOSYS) return {};
  }
  return write_room_past_end(file.get(), info.st_size, bytes);
}

int give_way_check(void*) { return base::should_give_way() ? 1 : 0; }

}  // namespace

std::string_view sqlite_version() { return sqlite3_libversion(); }

Value::Value(Value&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    sqlite3_value_free(value_);
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

Value::~Value() { sqlite3_value_free(value_); }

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

int Connection::primary_error_code() const { return sqlite3_errcode(handle_) & 0xff; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(handle_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle_) == 0; }

void Connection::use_extended_result_codes() { sqlite3_extended_result_codes(handle_, 1); }

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(handle_, static_cast<int>(timeout.count()));
}

Result Connection::configure(int option, bool on) {
  int now = on ? 0 : 1;
  if (sqlite3_db_config(handle_, option, on ? 1 : 0, &now) != SQLITE_OK || (now != 0) != on)
    return std::unexpected(message());
  return {};
}

void Connection::set_limit(int limit, int value) { sqlite3_limit(handle_, limit, value); }

Result Connection::set_authorizer(Authorizer authorizer) {
  if (sqlite3_set_authorizer(handle_, authorizer, nullptr) != SQLITE_OK) return std::unexpected(message());
  return {};
}

Result Connection::limit_statement_time(std::chrono::milliseconds limit) {
  auto budget = std::make_shared<Budget>(Budget{limit, Clock::now()});
  if (sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, on_statement_start, budget.get()) != SQLITE_OK)
    return std::unexpected(message());
  sqlite3_progress_handler(handle_, progress_interval, on_progress, budget.get());
  kept_ = std::move(budget);
  return {};
}

void Connection::give_way_when_ending() {
  sqlite3_progress_handler(handle_, progress_interval, &give_way_check, nullptr);
}

void reserve_log_room_without_fallocate(bool on) { without_fallocate.store(on); }

void Connection::stop_when(std::function<bool()> wanted) {
  sqlite3_trace_v2(handle_, 0, nullptr, nullptr);
  if (!wanted) {
    sqlite3_progress_handler(handle_, 0, nullptr, nullptr);
    kept_.reset();
    return;
  }
  auto check = std::make_shared<std::function<bool()>>(std::move(wanted));
  sqlite3_progress_handler(
      handle_, stop_check_interval,
      [](void* context) { return (*static_cast<std::function<bool()>*>(context))() ? 1 : 0; }, check.get());
  kept_ = std::move(check);
}

Result Connection::execute_statement(std::string_view sql) {
  auto stmt = Statement::prepare(*this, sql);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->run();
}

Result Connection::execute_batch(std::string_view sql) {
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

std::expected<Statement, std::string> Statement::prepare(Connection& conn, std::string_view sql,
                                                         std::string_view* tail) {
  sqlite3_stmt* stmt = nullptr;
  const char* end = nullptr;
  const int code = sqlite3_prepare_v2(conn.handle_, sql.data(), static_cast<int>(sql.size()), &stmt, &end);
  if (code != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(prepare_error_text(conn.handle_, code, sql));
  }
  if (tail) *tail = end ? sql.substr(static_cast<std::size_t>(end - sql.data())) : std::string_view{};
  return Statement(conn.handle_, stmt);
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

Result Statement::bind_pointer(int index, void* pointer, const char* type) {
  return check_bind(sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr));
}

Result Statement::bind(int index, const Value& value) {
  return check_bind(sqlite3_bind_value(stmt_, index, value.value_));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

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

std::string_view Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? std::string_view(name) : std::string_view();
}

std::string_view Statement::column_text_view(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!text) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string Statement::column_text(int col) const { return std::string(column_text_view(col)); }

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

std::expected<Value, std::string> Statement::copy_column(int col) const {
  Value copy(sqlite3_value_dup(sqlite3_column_value(stmt_, col)));
  if (!copy.value_) return std::unexpected(std::string(sqlite3_errstr(SQLITE_NOMEM)));
  return copy;
}

std::expected<Transaction, std::string> Transaction::begin(Connection& conn) {
  if (auto begun = conn.execute_statement("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() {
  if (conn_) (void)conn_->execute_statement("ROLLBACK");
}

Result Transaction::prepare_commit() {
  if (!conn_) return {};
  // SQLite keeps a transaction's pages in its cache until the commit; this writes them now. Its
  // code comes without a message on the connection, so the text is the code's own.
  if (const int code = sqlite3_db_cacheflush(conn_->handle_); code != SQLITE_OK)
    return std::unexpected(std::string(sqlite3_errstr(code)));
  auto mode = pragma_value(*conn_, "PRAGMA main.journal_mode");
  if (!mode) return std::unexpected(mode.error());
  if (mode->column_text_view(0) != "wal") return {};  // a rollback journal's commit only ends the journal
  auto page_size = pragma_value(*conn_, "PRAGMA main.page_size");
  if (!page_size) return std::unexpected(page_size.error());
  const char* database = sqlite3_db_filename(conn_->handle_, "main");
  if (!database || !*database) return {};
  return reserve_past_end(sqlite3_filename_wal(database),
                          commit_room_frames * (page_size->column_int64(0) + wal_frame_header_bytes));
}

Result Transaction::commit() {
  if (!conn_) return {};
  auto committed = conn_->execute_statement("COMMIT");
  if (committed) conn_ = nullptr;
  return committed;
}

}  // namespace zarvelon::db
