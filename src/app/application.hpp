#pragma once
// The window application as the host runs it: the setup step, the command dispatcher and
// the run callback's exit branch.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "commands/archive_state.hpp"
#include "commands/commands.hpp"
#include "commands/host.hpp"
#include "commands/runtime.hpp"
#include "config/app_context.hpp"
#include "winsparkle/updater.hpp"

namespace zarvelon::app {

// The application as the host sees it.
class Application {
 public:
  virtual ~Application() = default;
  // Once, on the main thread, when the event loop is ready and before any command is
  // dispatched. A failure ends the start (the host reports it and exits with 101).
  virtual std::expected<void, std::string> setup(commands::Host& host) = 0;
  // Every call of the page, on the main thread. True when the name is one of the
  // application's commands: the message has then been taken, and its call is answered. False
  // when it is not: the message is left untouched, and the host rejects the call with its own text.
  virtual bool invoke(commands::CommandMessage&& message) = 0;
  // Once, on the main thread, when the event loop reports that the application is exiting.
  virtual void on_exit() = 0;
};

class WindowApplication final : public Application {
 public:
  WindowApplication(winsparkle::AppDetails updater_details, winsparkle::Updater& updater);

  // setup_app: the data folder, a current database, the archive executor with the first-run
  // import as its first job, the shared state, the updater (last; it never fails the setup).
  std::expected<void, std::string> setup(commands::Host& host) override;
  // invoke_handler
  bool invoke(commands::CommandMessage&& message) override;
  // on_run_event's exit branch: the updater's clean-up, when it started.
  void on_exit() override;

  // The registered state; empty before setup.
  const std::optional<commands::ArchiveState>& archive_state() const { return env_.archive; }
  commands::TaskRuntime& runtime() { return *env_.runtime; }
  // Whether setup queued a first-run import.
  bool bundled_import_started() const { return bundled_import_started_; }
  // Whether a task or a job (the first-run import among them) is still queued or running.
  bool work_in_flight() const { return env_.runtime->busy() || (env_.archive && env_.archive->executor->busy()); }
  // At the end of the process, after the posts: the archive's log copied into the file and cut
  // to nothing, unless a job still runs. Waits at most `limit`; true when the log was cut.
  bool cut_archive_log(std::chrono::steady_clock::duration limit) {
    return env_.archive && env_.archive->executor->cut_log_when_idle(limit);
  }

 private:
  commands::CommandEnv env_;
  winsparkle::AppDetails updater_details_;
  bool bundled_import_started_ = false;
};

// The application for `context`, with the program's one updater.
std::unique_ptr<WindowApplication> make_application(const config::AppContext& context);

}  // namespace zarvelon::app
