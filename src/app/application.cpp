/*
 * Wires the host, a shared task runtime, the archive executor and the updater into one command
 * environment. Setup must run first, and it fills that environment in a fixed order. invoke then
 * sends each matched command to run inline or as a queued task.
 */
#include "app/application.hpp"

#include <utility>

#include "app/first_run.hpp"
#include "commands/arguments.hpp"
#include "commands/reply_json.hpp"
#include "db/archive.hpp"

namespace zarvelon::app {

WindowApplication::WindowApplication(winsparkle::AppDetails updater_details, winsparkle::Updater& updater)
    : updater_details_(std::move(updater_details)) {
  // The runtime exists from construction, so runtime() and work_in_flight() work before setup;
  // env_.archive stays empty until setup succeeds.
  env_.runtime = std::make_shared<commands::TaskRuntime>();
  env_.updater = &updater;
}

std::expected<void, std::string> WindowApplication::setup(commands::Host& host) {
  auto data_dir = host.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  {
    // Only makes sure the database exists and is current.
    auto conn = db::open_archive(*data_dir);
    // This connection closes at the end of the block, before the executor opens the archive
    // itself.
    if (!conn) return std::unexpected(conn.error());
  }
  env_.host = &host;
  // The executor exists before the import, its first job: a sync the page starts at once
  // waits for the import instead of failing on a busy database.
  auto executor = std::make_shared<commands::ArchiveExecutor>(*data_dir);
  // Only an executor that cannot queue fails here; every silent reason to skip gives false.
  auto imported = first_run_import(host, *executor, *data_dir);
  if (!imported) return std::unexpected(imported.error());
  bundled_import_started_ = *imported;
  env_.archive = commands::ArchiveState{*data_dir, std::move(executor), std::make_shared<commands::ReadOnlyStore>()};
  // Initialised last, so its outcome never changes setup's result.
  env_.updater->init(
      winsparkle::UpdaterLinks{host.resource_dir(), host.main_loop(), [&host](int code) { host.exit(code); }},
      updater_details_);
  return {};
}

bool WindowApplication::invoke(commands::CommandMessage&& message) {
  const std::optional<commands::Command> command = commands::match_command(message.name);
  if (!command) return false;
  // Moved only after a match, so an unmatched message stays intact for the host.
  commands::CommandMessage taken = std::move(message);
  if (auto fault = commands::nesting_fault(commands::command_name(*command), taken.args)) {
    taken.reply.reject(std::move(*fault));
    // True even on rejection, because the message has been taken and answered.
    return true;
  }
  if (commands::runs_inline(*command)) {
    commands::answer(taken.reply, commands::run_inline_command(*command, env_, taken.args));
  } else {
    // The task gets the whole message and answers its reply later.
    commands::start_task_command(*command, env_, std::move(taken));
  }
  return true;
}

void WindowApplication::on_exit() { env_.updater->cleanup(); }

std::unique_ptr<WindowApplication> make_application(const config::AppContext& context) {
  return std::make_unique<WindowApplication>(
      winsparkle::app_details(context.config.product_name, context.package.version), winsparkle::process_updater());
}

}  // namespace zarvelon::app
