#pragma once
// The window application as the host runs it: the setup step, the command dispatcher and
// the run callback's exit branch, plus the process entry `run`.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_context.hpp"
#include "lib/archive_state.hpp"
#include "lib/commands.hpp"
#include "lib/host.hpp"
#include "lib/host_link.hpp"
#include "lib/run.hpp"
#include "lib/runtime.hpp"
#include "winsparkle/updater.hpp"

namespace zarvelon::lib {

class WindowApplication final : public Application {
 public:
  WindowApplication(winsparkle::AppDetails updater_details, winsparkle::Updater& updater);

  // setup_app: the data folder, a current database, the first-run import, the shared
  // state, the updater (last; it never fails the setup).
  std::expected<void, std::string> setup(Host& host) override;
  // invoke_handler
  bool invoke(CommandMessage message) override;
  // on_run_event's exit branch: the host is cut off from the threads the application started,
  // then the updater's clean-up, when it started.
  void on_exit() override;

  // The registered state; empty before setup.
  const std::optional<ArchiveState>& archive_state() const { return env_.archive; }
  TaskRuntime& runtime() { return *env_.runtime; }
  // Whether setup left a first-run import running.
  bool bundled_import_started() const { return bundled_import_started_; }
  // Whether a task, a job or the first-run import is still running or waiting.
  bool work_in_flight() const { return env_.runtime->busy() || import_running_->load(); }

 private:
  CommandEnv env_;
  std::shared_ptr<HostLink> link_;
  winsparkle::AppDetails updater_details_;
  bool bundled_import_started_ = false;
  std::shared_ptr<std::atomic<bool>> import_running_ = std::make_shared<std::atomic<bool>>(false);
};

// The application for `context`, with the program's one updater.
std::unique_ptr<WindowApplication> make_application(const AppContext& context);

// `run` (lib/run.hpp) with the context builder given: the builder runs on a thread named
// "app-context" with an 8 MiB stack; a builder that fails writes one line on standard error
// and gives 101. When the host returns while the application's work still runs (a job waiting
// on the site, the first-run import), the process ends at once with the host's code: nothing
// waits for that work, and no static state is torn down under it.
int run_with(const std::function<AppContext()>& build, const HostRunner& run_host);

inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;

}  // namespace zarvelon::lib
