#include "commands/commands.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "commands/jobs.hpp"
#include "commands/reply_json.hpp"
#include "db/archive.hpp"
#include "db/query.hpp"
#include "db/read_only.hpp"
#include "db/settings.hpp"
#include "outbox/outbox.hpp"
#include "outbox/posts.hpp"
#include "outbox/source.hpp"
#include "pack/pack_file.hpp"
#include "paths/paths.hpp"
#include "selftest/selftest.hpp"
#include "sync/site.hpp"
#include "sync/sync.hpp"

namespace zarvelon::commands {
namespace {

using Json = nlohmann::json;

constexpr std::string_view archive_key = "archive";

constexpr std::array<std::string_view, 2> send_kinds{"submit", "share"};
constexpr std::array<std::string_view, 3> wanted_kinds{"article", "masechta", "topic"};

// Byte for byte: a kind that differs in case or by a blank is unknown.
template <std::size_t size>
bool is_one_of(std::string_view kind, const std::array<std::string_view, size>& kinds) {
  for (const std::string_view known : kinds)
    if (kind == known) return true;
  return false;
}

std::string count_json(std::uint64_t count) { return std::to_string(count); }

std::string fault_text(Command command, std::exception_ptr fault) {
  try {
    std::rethrow_exception(std::move(fault));
  } catch (const std::exception& known) {
    return std::string("command ") + std::string(command_name(command)) + " ended abnormally with the message \"" +
           known.what() + "\"";
  } catch (...) {
    return std::string("command ") + std::string(command_name(command)) + " ended abnormally";
  }
}

// ---- inline commands, on the main thread ----

JobResult query(const CommandEnv& env, const Json& args) {
  const Arguments arguments("query", args);
  auto sql = arguments.text("sql");
  if (!sql) return std::unexpected(sql.error());
  auto params = arguments.value_list("params");
  if (!params) return std::unexpected(params.error());

  ReadOnlyStore& store = *env.archive->read_only;
  const std::lock_guard guard(store.mutex);
  if (store.poisoned) return std::unexpected(std::string(poisoned_lock_text));
  try {
    if (!store.connection) {
      // Creates or migrates the database first; a failure leaves the store empty, so the
      // next query tries the whole opening again.
      if (auto writable = db::open_archive(env.archive->data_dir); !writable) return std::unexpected(writable.error());
      auto opened = db::open_read_only(env.archive->data_dir);
      if (!opened) return std::unexpected(opened.error());
      store.connection.emplace(std::move(*opened));
    }
    auto rows = db::run_query(*store.connection, *sql, *params);
    if (!rows) return std::unexpected(rows.error());
    return write_json(*rows);
  } catch (...) {
    store.poisoned = true;
    throw;
  }
}

JobResult selftest(const CommandEnv& env, const Json&) {
  std::expected<std::filesystem::path, std::string> folder = std::unexpected(std::string());
  if (env.host) folder = env.host->app_data_dir();
  if (!folder) folder = paths::temp_dir();
  const std::vector<selftest::Check> checks = selftest::run_selftest(folder);
  // A folder's name is bytes, not always UTF-8: such bytes are replaced, not refused.
  return selftest::to_json(checks).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

JobResult check_for_updates(const CommandEnv& env, const Json&) {
  if (!env.updater) return std::unexpected(std::string(winsparkle::not_available_text));
  auto checked = env.updater->check_with_ui();
  if (!checked) return std::unexpected(checked.error());
  return std::string(null_json);
}

// ---- task commands, on the workers ----

// What a task holds: its own copies, so that it outlives nothing it needs.
struct Task {
  Command command;
  std::shared_ptr<TaskRuntime> runtime;
  std::optional<ArchiveState> archive;
  CommandMessage message;
  // A sending, counted in flight from the moment its call arrived.
  std::optional<outbox::InFlight> sending;

  Arguments arguments() const { return Arguments(command_name(command), message.args); }

  void reject(std::string text) { message.reply.reject(std::move(text)); }

  // Queues the job at the archive executor and returns; the job's result answers the call.
  void run_job(ArchiveOperation operation) {
    queue_archive_job(*archive, std::move(operation), [reply = std::move(message.reply)](JobResult result) mutable {
      answer(reply, std::move(result));
    });
  }
};

void send(Task& task) {
  const Arguments args = task.arguments();
  auto kind = args.text("kind");
  if (!kind) return task.reject(kind.error());
  auto fields = args.object("fields");
  if (!fields) return task.reject(fields.error());
  auto files = args.text_list("files");
  if (!files) return task.reject(files.error());
  if (!is_one_of(*kind, send_kinds)) return task.reject(std::string(unknown_kind_text));
  auto attachments = outbox::attach_files(*files);
  if (!attachments) return task.reject(attachments.error());
  // Held until the sending has been stored and posted: a window closed meanwhile waits for it.
  task.run_job([kind = std::move(*kind), fields = std::move(*fields), attachments = std::move(*attachments),
                in_flight = std::move(task.sending)](db::Connection& conn) -> JobResult {
    auto sent = outbox::outbox_send(conn, kind, fields, attachments);
    if (!sent) return std::unexpected(sent.error());
    return outbox::send_result_to_json(*sent);
  });
}

void sync_now(Task& task) {
  task.run_job([](db::Connection& conn) -> JobResult {
    auto synced = sync::sync_archive(conn);
    if (!synced) return std::unexpected(synced.error());
    return sync::sync_result_to_json(*synced);
  });
}

void import_pack(Task& task) {
  auto path = task.arguments().text("path");
  if (!path) return task.reject(path.error());
  auto content = pack::read_pack_file(*path);
  if (!content) return task.reject(std::string(unreadable_pack_prefix) + content.error());
  task.run_job([content = std::move(*content)](db::Connection& conn) mutable -> JobResult {
    auto imported = pack::import_pack_file(conn, std::move(content));
    if (!imported) return std::unexpected(imported.error());
    return pack::to_json(*imported);
  });
}

void download(Task& task) {
  auto ids = task.arguments().integer_list("ids");
  if (!ids) return task.reject(ids.error());
  task.run_job([ids = std::move(*ids)](db::Connection& conn) -> JobResult {
    auto fetched = sync::fetch_bodies(conn, ids);
    if (!fetched) return std::unexpected(fetched.error());
    return count_json(*fetched);
  });
}

void remove(Task& task) {
  auto ids = task.arguments().integer_list("ids");
  if (!ids) return task.reject(ids.error());
  task.run_job([ids = std::move(*ids)](db::Connection& conn) -> JobResult {
    auto cleared = sync::clear_bodies(conn, ids);
    if (!cleared) return std::unexpected(cleared.error());
    return count_json(*cleared);
  });
}

void source(Task& task) {
  auto ref = task.arguments().text("ref");
  if (!ref) return task.reject(ref.error());
  task.run_job([ref = std::move(*ref)](db::Connection& conn) -> JobResult {
    auto text = outbox::fetch_source(conn, ref);
    if (!text) return std::unexpected(text.error());
    return write_json(*text);
  });
}

void site_search(Task& task) {
  auto q = task.arguments().text("q");
  if (!q) return task.reject(q.error());
  // No archive, no connection, threads of its own: the search overlaps with everything,
  // however many archive jobs wait at the executor.
  task.runtime->spawn_blocking(
      [q = std::move(*q)]() -> JobResult {
        auto hits = sync::search_site(q);
        if (!hits) return std::unexpected(hits.error());
        return write_json(*hits);
      },
      [reply = std::move(task.message.reply)](JobResult result) mutable { answer(reply, std::move(result)); });
}

void set_wanted(Task& task) {
  const Arguments args = task.arguments();
  auto kind = args.text("kind");
  if (!kind) return task.reject(kind.error());
  auto value = args.text("value");
  if (!value) return task.reject(value.error());
  auto on = args.boolean("on");
  if (!on) return task.reject(on.error());
  if (!is_one_of(*kind, wanted_kinds)) return task.reject(std::string(unknown_kind_text));
  task.run_job([kind = std::move(*kind), value = std::move(*value), on = *on](db::Connection& conn) -> JobResult {
    auto stmt = db::Statement::prepare(conn, on ? insert_wanted_sql : delete_wanted_sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, kind); !bound) return std::unexpected(bound.error());
    if (auto bound = stmt->bind(2, value); !bound) return std::unexpected(bound.error());
    if (auto ran = stmt->run(); !ran) return std::unexpected(ran.error());
    return std::string(null_json);
  });
}

void set_download_mode(Task& task) {
  auto mode = task.arguments().text("mode");
  if (!mode) return task.reject(mode.error());
  const std::string_view stored = *mode == chosen_mode ? chosen_mode : all_mode;
  task.run_job([stored](db::Connection& conn) -> JobResult {
    if (auto set = db::kv_set(conn, db::keys::download, stored); !set) return std::unexpected(set.error());
    return std::string(null_json);
  });
}

void discard_outbox(Task& task) {
  auto id = task.arguments().integer("id");
  if (!id) return task.reject(id.error());
  task.run_job([id = *id](db::Connection& conn) -> JobResult {
    if (auto discarded = outbox::discard_submission(conn, id); !discarded) return std::unexpected(discarded.error());
    return std::string(null_json);
  });
}

// The thirteen commands, in the order their names are compared: by length, then as listed.
// Matching, naming, where a command runs and whether it needs the archive's state all follow
// from this table.
struct CommandEntry {
  std::string_view name;
  Command command;
  // Refused with state_not_managed_text before its body runs while the setup step has not
  // registered the state: the body may take `archive` as given.
  bool needs_archive_state;
  // Exactly one of the two: an inline command's body, or a task command's.
  JobResult (*inline_body)(const CommandEnv&, const Json&);
  void (*task_body)(Task&);
};

constexpr std::array<CommandEntry, 13> command_table{{
    {"send", Command::send, true, nullptr, &send},
    {"query", Command::query, true, &query, nullptr},
    {"remove", Command::remove, true, nullptr, &remove},
    {"source", Command::source, true, nullptr, &source},
    {"selftest", Command::selftest, false, &selftest, nullptr},
    {"sync_now", Command::sync_now, true, nullptr, &sync_now},
    {"download", Command::download, true, nullptr, &download},
    {"set_wanted", Command::set_wanted, true, nullptr, &set_wanted},
    {"import_pack", Command::import_pack, true, nullptr, &import_pack},
    {"site_search", Command::site_search, false, nullptr, &site_search},
    {"discard_outbox", Command::discard_outbox, true, nullptr, &discard_outbox},
    {"set_download_mode", Command::set_download_mode, true, nullptr, &set_download_mode},
    {"windows_check_for_updates", Command::windows_check_for_updates, false, &check_for_updates, nullptr},
}};

// The table holds each command once, in the enumeration's order, with one body.
constexpr bool table_is_whole() {
  for (std::size_t i = 0; i < command_table.size(); ++i) {
    const CommandEntry& entry = command_table[i];
    if (static_cast<std::size_t>(entry.command) != i) return false;
    if ((entry.inline_body == nullptr) == (entry.task_body == nullptr)) return false;
    if (i > 0 && entry.name.size() < command_table[i - 1].name.size()) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (command_table[j].name == entry.name) return false;
  }
  return true;
}
static_assert(table_is_whole());

const CommandEntry& entry_of(Command command) { return command_table[static_cast<std::size_t>(command)]; }

void run_task(Task& task) {
  const CommandEntry& entry = entry_of(task.command);
  if (entry.needs_archive_state && !task.archive) return task.reject(state_not_managed_text(archive_key, entry.name));
  entry.task_body(task);
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
  // The length picks the candidates; each is then compared whole, byte for byte.
  for (const CommandEntry& entry : command_table)
    if (entry.name.size() == name.size() && entry.name == name) return entry.command;
  return std::nullopt;
}

std::string_view command_name(Command command) { return entry_of(command).name; }

bool runs_inline(Command command) { return entry_of(command).inline_body != nullptr; }

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return "state not managed for key \"" + std::string(key) + "\" on command \"" + std::string(command) +
         "\": the application has not been set up";
}

JobResult run_inline_command(Command command, const CommandEnv& env, const Json& args) {
  const CommandEntry& entry = entry_of(command);
  if (!entry.inline_body) return std::unexpected(std::string("not an inline command"));
  if (entry.needs_archive_state && !env.archive)
    return std::unexpected(state_not_managed_text(archive_key, entry.name));
  try {
    return entry.inline_body(env, args);
  } catch (...) {
    return std::unexpected(fault_text(command, std::current_exception()));
  }
}

void start_task_command(Command command, const CommandEnv& env, CommandMessage message) {
  Task task{command, env.runtime, env.archive, std::move(message), std::nullopt};
  // Counted on the calling thread, before the task is even started: a window closed the moment
  // after the page handed a sending over still waits for it to be stored.
  if (command == Command::send) task.sending.emplace(outbox::hold_sending());
  env.runtime->spawn([task = std::move(task)]() mutable {
    try {
      run_task(task);
    } catch (...) {
      // Answered unless the reply already went to a job.
      task.reject(fault_text(task.command, std::current_exception()));
    }
  });
}

}  // namespace zarvelon::commands
