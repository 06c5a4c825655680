#include "lib/application.hpp"

#include <utility>

#include "db/archive.hpp"
#include "lib/arguments.hpp"
#include "lib/first_run.hpp"
#include "lib/reply_json.hpp"

namespace zarvelon::lib {

WindowApplication::WindowApplication(winsparkle::AppDetails updater_details, winsparkle::Updater& updater)
    : updater_details_(std::move(updater_details)) {
  env_.runtime = std::make_shared<TaskRuntime>();
  env_.updater = &updater;
}

std::expected<void, std::string> WindowApplication::setup(Host& host) {
  auto data_dir = host.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  {
    // Only makes sure the database exists and is current.
    auto conn = db::open_archive(*data_dir);
    if (!conn) return std::unexpected(conn.error());
  }
  env_.host = &host;
  // The lock exists before the import starts, which holds it: a sync the page starts at once
  // waits for the import instead of failing on a busy database.
  auto lock = std::make_shared<ArchiveLock>();
  bundled_import_started_ = first_run_import(host, *data_dir, lock);
  env_.archive = ArchiveState{*data_dir, std::move(lock), std::make_shared<ReadOnlyStore>()};
  env_.updater->init(host, updater_details_);
  return {};
}

bool WindowApplication::invoke(CommandMessage message) {
  const std::optional<Command> command = match_command(message.name);
  if (!command) return false;
  if (auto fault = nesting_fault(command_name(*command), message.args)) {
    message.reply.reject(std::move(*fault));
    return true;
  }
  if (runs_inline(*command)) {
    answer(message.reply, run_inline_command(*command, env_, message.args));
  } else {
    start_task_command(*command, env_, std::move(message));
  }
  return true;
}

void WindowApplication::on_exit() { env_.updater->cleanup(); }

std::unique_ptr<Application> make_application(const AppContext& context) {
  return std::make_unique<WindowApplication>(
      winsparkle::app_details(context.config.product_name, context.package.version), winsparkle::process_updater());
}

}  // namespace zarvelon::lib
