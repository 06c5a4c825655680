#include "outbox/outbox.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>
#include <utility>
#include <variant>

#include "base/ending.hpp"
#include "base/system_error.hpp"
#include "base/unique_fd.hpp"
#include "outbox/multipart.hpp"
#include "outbox/posts.hpp"
#include "sync/http.hpp"
#include "sync/json_value.hpp"
#include "sync/site.hpp"

namespace zarvelon::outbox {
namespace {

constexpr std::string_view share_kind = "share";
constexpr std::string_view share_path = "/share/";
constexpr std::string_view send_path = "/send";
constexpr std::string_view multipart_type = "multipart/form-data; boundary=";
constexpr std::uint16_t rejected_status = 400;
constexpr std::string_view flush_lock_name = "outbox.lock";
constexpr std::string_view flush_lock_failure = "the outbox could not be locked: ";
// How long a flush waits for another one (another program's) to end before it leaves the waiting
// rows to that one and goes on: the other may be stuck in a post for a minute.
constexpr std::chrono::milliseconds flush_lock_wait{2000};
constexpr std::chrono::milliseconds flush_lock_retry{50};
constexpr std::string_view database_file_sql = "SELECT file FROM pragma_database_list WHERE name = 'main'";

constexpr std::string_view insert_row_sql = "INSERT INTO outbox (kind, fields) VALUES (?1, ?2)";
constexpr std::string_view insert_file_sql =
    "INSERT INTO outbox_files (outbox_id, name, type, data) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view waiting_rows_sql =
    "SELECT id, kind, fields FROM outbox WHERE last_error IS NULL ORDER BY id";
constexpr std::string_view row_files_sql = "SELECT name, type, data FROM outbox_files WHERE outbox_id = ?";
constexpr std::string_view delete_files_sql = "DELETE FROM outbox_files WHERE outbox_id = ?";
constexpr std::string_view delete_row_sql = "DELETE FROM outbox WHERE id = ?";
constexpr std::string_view refuse_row_sql = "UPDATE outbox SET attempts = attempts + 1, last_error = ?2 WHERE id = ?1";
constexpr std::string_view count_attempt_sql = "UPDATE outbox SET attempts = attempts + 1 WHERE id = ?1";
constexpr std::string_view begin_removal_sql = "SAVEPOINT removal";
constexpr std::string_view undo_removal_sql = "ROLLBACK TO removal";

struct Sent {
  nlohmann::json reply;
};
struct Rejected {
  nlohmann::json errors;
};
struct Offline {};
struct Failed {
  std::string text;
};
using PostOutcome = std::variant<Sent, Rejected, Offline, Failed>;

struct QueuedSubmission {
  std::int64_t id = 0;
  std::string kind;
  std::string fields;
};

nlohmann::json rejection_value(const std::optional<std::string>& body) {
  nlohmann::json reply;  // an unreadable body counts as null
  if (body) reply = sync::read_json(*body).value_or(nullptr);
  if (reply.is_object()) {
    if (auto errors = reply.find("errors"); errors != reply.end()) return *errors;
    if (auto error = reply.find("error"); error != reply.end()) return nlohmann::json{{"error", *error}};
  }
  return reply;
}

PostOutcome outbox_post(const std::string& path, const nlohmann::json& fields, std::span<const Attachment> files) {
  const auto now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string boundary = choose_boundary(now, fields, files);
  const std::string body = multipart_body(boundary, fields, files);
  sync::HttpAgent agent = sync::http_agent();
  const sync::Outcome outcome =
      agent.post(sync::site_base() + path, std::string(multipart_type) + boundary, body, rejected_status);
  if (std::holds_alternative<sync::TransportFailure>(outcome)) return Offline{};
  if (const auto* status = std::get_if<sync::ErrorStatus>(&outcome)) {
    if (status->code == rejected_status) return Rejected{rejection_value(status->body)};
    return Failed{sync::site_error_text(status->code)};
  }
  const auto& reply = std::get<sync::Reply>(outcome);
  auto value = reply.body ? sync::read_json(*reply.body) : std::unexpected(reply.body.error());
  if (value) return Sent{std::move(*value)};
  // A success status means the site has taken the sending, whatever its body says; posting
  // it again would send it twice.
  if (reply.code >= 200 && reply.code < 300) return Sent{nullptr};
  return Failed{value.error()};
}

std::string rejection_text(const nlohmann::json& errors) {
  std::string text;
  if (!errors.is_object()) return text;
  for (const auto& [key, value] : errors.items()) {
    if (!value.is_string()) continue;
    if (!text.empty()) text += ' ';
    text += value.get_ref<const std::string&>();
  }
  return text;
}

db::Result run_with_id(db::Connection& conn, std::string_view sql, std::int64_t id) {
  auto stmt = db::Statement::prepare(conn, sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return bound;
  return stmt->run();
}

// The files and then the row, in one transaction: a row never outlives half its files.
db::Result delete_sending(db::Connection& conn, std::int64_t id) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  if (auto done = run_with_id(conn, delete_files_sql, id); !done) return done;
  if (auto done = run_with_id(conn, delete_row_sql, id); !done) return done;
  return tx->commit();
}

db::Result refuse_row(db::Connection& conn, std::int64_t id, const std::string& text) {
  auto stmt = db::Statement::prepare(conn, refuse_row_sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return bound;
  if (auto bound = stmt->bind(2, text); !bound) return bound;
  return stmt->run();
}

std::span<const unsigned char> bytes_of(const std::string& data) {
  return {reinterpret_cast<const unsigned char*>(data.data()), data.size()};
}

// Stores a sending with its files in one transaction; the new row's id.
std::expected<std::int64_t, std::string> queue_sending(db::Connection& conn, std::string_view kind,
                                                       const nlohmann::json& fields,
                                                       std::span<const Attachment> files) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto row = db::Statement::prepare(conn, insert_row_sql);
  if (!row) return std::unexpected(row.error());
  if (auto bound = row->bind(1, kind); !bound) return std::unexpected(bound.error());
  if (auto bound = row->bind(2, sync::compact_json(fields)); !bound) return std::unexpected(bound.error());
  if (auto ran = row->run(); !ran) return std::unexpected(ran.error());
  const std::int64_t id = conn.last_insert_rowid();
  auto insert_file = db::Statement::prepare(conn, insert_file_sql);
  if (!insert_file) return std::unexpected(insert_file.error());
  for (const Attachment& file : files) {
    insert_file->reset();
    for (auto bound : {insert_file->bind(1, id), insert_file->bind(2, file.name), insert_file->bind(3, file.type),
                       insert_file->bind_blob(4, bytes_of(file.data))}) {
      if (!bound) return std::unexpected(bound.error());
    }
    if (auto ran = insert_file->run(); !ran) return std::unexpected(ran.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
  return id;
}

std::expected<std::vector<QueuedSubmission>, std::string> waiting_rows(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, waiting_rows_sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<QueuedSubmission> rows;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(1) != SQLITE_TEXT ||
        stmt->column_type(2) != SQLITE_TEXT) {
      return std::unexpected(std::string("an outbox row has a column of the wrong type"));
    }
    rows.push_back(QueuedSubmission{stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2)});
  }
}

std::expected<std::vector<Attachment>, std::string> row_files(db::Connection& conn, std::int64_t id) {
  auto stmt = db::Statement::prepare(conn, row_files_sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return std::unexpected(bound.error());
  std::vector<Attachment> files;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return files;
    if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_TEXT ||
        stmt->column_type(2) != SQLITE_BLOB) {
      return std::unexpected(std::string("an outbox file has a column of the wrong type"));
    }
    files.push_back(Attachment{stmt->column_text(0), stmt->column_text(1), stmt->column_blob(2), std::nullopt});
  }
}

nlohmann::json stored_fields(const std::string& text) {
  auto fields = sync::parse_json(text);
  if (fields && fields->is_object()) return std::move(*fields);
  return nlohmann::json::object();
}

// The file of the connection's main database; empty for one in memory.
std::expected<std::string, std::string> database_file(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, database_file_sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->column_text(0) : std::string();
}

// An exclusive advisory lock on a file beside the archive, held while one flush runs, so that two
// flushes of one archive (two processes, or the command line beside the window) do not both take
// up the same waiting rows; the system drops it with the process. A flush waits for another one
// only briefly: nullopt when the other still holds the lock then. An archive without a file (in
// memory) is no one else's and takes none (an empty descriptor).
std::expected<std::optional<base::UniqueFd>, std::string> take_flush_lock(db::Connection& conn) {
  auto database = database_file(conn);
  if (!database) return std::unexpected(database.error());
  if (database->empty()) return base::UniqueFd();
  const std::filesystem::path path = std::filesystem::path(*database).parent_path() / flush_lock_name;
  base::UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) return std::unexpected(std::string(flush_lock_failure) + base::system_error_text(errno));
  const auto give_up = std::chrono::steady_clock::now() + flush_lock_wait;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(std::string(flush_lock_failure) + base::system_error_text(errno));
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(flush_lock_retry);
  }
  return lock;  // closing the only descriptor releases the lock
}

// What becomes of a stored row once the site has answered: removed, refused (kept, never posted
// again), or kept waiting with the attempt counted.
enum class RowFate { remove, refuse, count_attempt };
using FateOf = RowFate (*)(const PostOutcome&);

// A flush keeps what the site refused, to show it, and retries what it answered unusably.
RowFate flush_fate(const PostOutcome& outcome) {
  if (std::holds_alternative<Rejected>(outcome)) return RowFate::refuse;
  if (std::holds_alternative<Failed>(outcome)) return RowFate::count_attempt;
  return RowFate::remove;
}

// A sending posted as the page hands it over ends as the page is told: taken or refused, it is
// not kept; answered unusably, the page gets the site's failure and keeps the form, so the row
// goes too, unless the program is ending: then nobody sees that failure, and the row waits for the
// next sync.
RowFate direct_fate(const PostOutcome& outcome) {
  if (std::holds_alternative<Failed>(outcome) && base::ending()) return RowFate::count_attempt;
  return RowFate::remove;
}

// A stored sending about to be posted. Its files are those the caller holds when it has just stored
// them; else they are read in the post's transaction.
struct StoredSending {
  std::int64_t id = 0;
  std::string_view kind;
  const nlohmann::json& fields;
  std::optional<std::span<const Attachment>> files;
};

// How the post of a stored row ended: `outcome` Offline also when the program is ending (nothing
// was posted); `gone` when the row was discarded meanwhile.
struct RowPost {
  PostOutcome outcome = Offline{};
  bool gone = false;
};

// A database failure on the way; `before_the_post` when nothing reached the site and the row is
// as it was.
struct RowPostFailure {
  std::string text;
  bool before_the_post = true;
};

// Posts one stored row, with its outcome recorded in a transaction held across the post: the row's
// removal is staged and written out before the request, so that a database that cannot record it
// (held by another writer, read-only, full) fails before the site has the row; the removal is
// committed when the row's fate is to go, and undone otherwise, in favour of the refusal or the
// counted attempt. Other processes wait for the archive meanwhile, as they do for any writer, with
// their busy time-out.
std::expected<RowPost, RowPostFailure> post_row(db::Connection& conn, const StoredSending& row, FateOf fate_of) {
  const auto before_the_post = [](std::string text) { return std::unexpected(RowPostFailure{std::move(text), true}); };
  // Once the program ends no post starts: the row stays queued for the next start.
  const std::optional<InFlight> in_flight = start_post();
  if (!in_flight) return RowPost{};
  // Whatever ends meanwhile, this post is recorded.
  const base::FinishEvenWhenEnding finish;
  auto tx = db::Transaction::begin(conn);
  if (!tx) return before_the_post(tx.error());
  std::vector<Attachment> read_files;
  if (!row.files) {
    // One row's files at a time: they are dropped before the next row is read.
    auto files = row_files(conn, row.id);
    if (!files) return before_the_post(files.error());
    read_files = std::move(*files);
  }
  const std::span<const Attachment> files = row.files ? *row.files : std::span<const Attachment>(read_files);
  if (auto begun = conn.execute_statement(begin_removal_sql); !begun) return before_the_post(begun.error());
  if (auto done = run_with_id(conn, delete_files_sql, row.id); !done) return before_the_post(done.error());
  if (auto done = run_with_id(conn, delete_row_sql, row.id); !done) return before_the_post(done.error());
  if (conn.changes() == 0) return RowPost{Offline{}, true};  // discarded since it was read
  if (auto prepared = tx->prepare_commit(); !prepared) return before_the_post(prepared.error());

  RowPost posted{outbox_post(outbox_path(row.kind, row.fields), row.fields, files), false};
  if (std::holds_alternative<Offline>(posted.outcome)) return posted;  // the removal is rolled back
  const auto after_the_post = [](std::string text) { return std::unexpected(RowPostFailure{std::move(text), false}); };
  const RowFate fate = fate_of(posted.outcome);
  if (fate != RowFate::remove) {
    if (auto undone = conn.execute_statement(undo_removal_sql); !undone) return after_the_post(undone.error());
    const auto* rejected = std::get_if<Rejected>(&posted.outcome);
    db::Result recorded = fate == RowFate::refuse ? refuse_row(conn, row.id, rejection_text(rejected->errors))
                                                  : run_with_id(conn, count_attempt_sql, row.id);
    if (!recorded) return after_the_post(recorded.error());
  }
  if (auto committed = tx->commit(); !committed) return after_the_post(committed.error());
  return posted;
}

}  // namespace

std::string send_result_to_json(const SendResult& result) {
  switch (result.status) {
    case SendResult::Status::sent:
      return R"({"status":"sent","answer":)" + sync::compact_json(result.value) + "}";
    case SendResult::Status::rejected:
      return R"({"status":"rejected","errors":)" + sync::compact_json(result.value) + "}";
    case SendResult::Status::queued:
      break;
  }
  return R"({"status":"queued"})";
}

std::string outbox_path(std::string_view kind, const nlohmann::json& fields) {
  if (kind != share_kind) return std::string(send_path);
  std::int64_t id = 0;
  if (fields.is_object()) {
    if (auto article = fields.find("article"); article != fields.end()) {
      if (article->is_number_unsigned()) {
        const auto value = article->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          id = static_cast<std::int64_t>(value);
        }
      } else if (article->is_number_integer()) {
        id = article->get<std::int64_t>();
      }
    }
  }
  return std::string(share_path) + std::to_string(id);
}

std::expected<SendResult, std::string> outbox_send(db::Connection& conn, std::string_view kind,
                                                   const nlohmann::json& fields,
                                                   std::span<const Attachment> attachments) {
  std::uint64_t total = 0;
  for (const Attachment& file : attachments) total += file.size();
  if (total > max_sending_bytes) {
    return SendResult{SendResult::Status::rejected, nlohmann::json{{"file", too_large_text}}};
  }
  // Stored before it is posted, and posted as a stored row: from here on the sending outlives a
  // close, a signal, a site out of reach, a post cut short; only its outcome removes it.
  const base::FinishEvenWhenEnding finish;
  auto id = queue_sending(conn, kind, fields, attachments);
  if (!id) return std::unexpected(id.error());
  const SendResult queued{SendResult::Status::queued, nullptr};
  auto posted = post_row(conn, StoredSending{*id, kind, fields, attachments}, &direct_fate);
  if (!posted) {
    // Nothing reached the site (another program holds the archive, say): it waits for the next sync.
    if (posted.error().before_the_post) return queued;
    return std::unexpected(std::move(posted.error().text));
  }
  if (auto* sent = std::get_if<Sent>(&posted->outcome))
    return SendResult{SendResult::Status::sent, std::move(sent->reply)};
  if (auto* rejected = std::get_if<Rejected>(&posted->outcome)) {
    return SendResult{SendResult::Status::rejected, std::move(rejected->errors)};
  }
  if (auto* failed = std::get_if<Failed>(&posted->outcome)) return std::unexpected(std::move(failed->text));
  return queued;
}

std::expected<FlushCounts, std::string> outbox_flush(db::Connection& conn) {
  // Taken before the rows are read: a flush that waited for another reads what that one left.
  auto lock = take_flush_lock(conn);
  if (!lock) return std::unexpected(lock.error());
  FlushCounts counts;
  // Another flush is under way (another program's): the rows are its own; this sync goes on.
  if (!*lock) return counts;
  auto rows = waiting_rows(conn);
  if (!rows) return std::unexpected(rows.error());
  for (const QueuedSubmission& row : *rows) {
    const nlohmann::json fields = stored_fields(row.fields);
    auto posted = post_row(conn, StoredSending{row.id, row.kind, fields, std::nullopt}, &flush_fate);
    if (!posted) return std::unexpected(std::move(posted.error().text));
    if (posted->gone) continue;
    if (std::holds_alternative<Offline>(posted->outcome)) break;
    if (std::holds_alternative<Sent>(posted->outcome)) ++counts.sent;
    if (std::holds_alternative<Rejected>(posted->outcome)) ++counts.failed;
  }
  return counts;
}

db::Result discard_submission(db::Connection& conn, std::int64_t id) { return delete_sending(conn, id); }

}  // namespace zarvelon::outbox
