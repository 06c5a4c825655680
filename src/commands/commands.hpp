#pragma once
// The page's thirteen commands, from one table (commands.cpp): matching a name, and the body
// of each. Three run inline on the main thread; the other ten run as tasks, whose archive work
// is a job at the archive executor and whose site search runs on threads of its own.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "commands/archive_state.hpp"
#include "commands/host.hpp"
#include "commands/runtime.hpp"
#include "winsparkle/updater.hpp"

namespace zarvelon::commands {

enum class Command {
  send,
  query,
  remove,
  source,
  selftest,
  sync_now,
  download,
  set_wanted,
  import_pack,
  site_search,
  discard_outbox,
  set_download_mode,
  windows_check_for_updates,
};

inline constexpr std::string_view unknown_kind_text = "unknown kind";
inline constexpr std::string_view unreadable_pack_prefix = "הקובץ לא נפתח: ";
inline constexpr std::string_view chosen_mode = "chosen";
inline constexpr std::string_view all_mode = "all";
inline constexpr std::string_view insert_wanted_sql = "INSERT OR IGNORE INTO wanted (kind, value) VALUES (?1, ?2)";
inline constexpr std::string_view delete_wanted_sql = "DELETE FROM wanted WHERE kind = ?1 AND value = ?2";

// The name's length picks the candidates; the whole name must then equal one, byte for byte.
// nullopt for any other name.
std::optional<Command> match_command(std::string_view name);
std::string_view command_name(Command command);
bool runs_inline(Command command);

// What a command may reach. `host` and `archive` are empty until the setup step has run.
struct CommandEnv {
  Host* host = nullptr;
  std::optional<ArchiveState> archive;
  std::shared_ptr<TaskRuntime> runtime;
  winsparkle::Updater* updater = nullptr;
};

// An inline command, on the calling thread: its reply's JSON text or its failure text.
JobResult run_inline_command(Command command, const CommandEnv& env, const nlohmann::json& args);

// A task command on the runtime's workers; it answers `message.reply` when done.
void start_task_command(Command command, const CommandEnv& env, CommandMessage message);

// The failure of a command that needs state the setup step has not registered yet.
std::string state_not_managed_text(std::string_view key, std::string_view command);

}  // namespace zarvelon::commands
