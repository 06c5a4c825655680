#include "app/run.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/error_line.hpp"
#include "base/exit_code.hpp"
#include "db/archive.hpp"
#include "outbox/posts.hpp"
#include "sync/http.hpp"

namespace zarvelon::app {
namespace {

constexpr const char* context_thread_name = "app-context";
constexpr std::string_view context_failed_text = "zarvelon: building the generated application context failed";
constexpr std::string_view context_thread_failed_text = "zarvelon: cannot start the application context thread";

// How long the end of the process waits for posts in flight: a post's own time-outs (connecting,
// then silence from the site) and the database's busy wait to record its outcome, with a little
// to spare. A post that outlasts it stays queued, as after a kill.
constexpr std::chrono::seconds posts_end_limit =
    sync::connect_timeout + sync::read_timeout +
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds(db::busy_timeout_ms)) +
    std::chrono::seconds(4);

// How long the end of the process waits for the archive's log to be cut back when no job runs:
// the log is normally copied into the file already, so the cut takes a moment; a log that was
// not (a reader kept it) is copied first. Past it the log stays until the next start.
constexpr std::chrono::seconds archive_log_end_limit{5};

struct ContextJob {
  const std::function<config::AppContext()>* build;
  std::optional<config::AppContext> context;
};

void* build_context_thread(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  ::pthread_setname_np(::pthread_self(), context_thread_name);
  try {
    job->context.emplace((*job->build)());
  } catch (...) {
    // Left empty: the caller reports the failure.
  }
  return nullptr;
}

int fail(std::string_view line) {
  base::write_error_line(line);
  return base::exit_status(base::ExitCode::unexpected);
}

}  // namespace

int run_with(const std::function<config::AppContext()>& build, const HostRunner& run_host) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return fail(context_thread_failed_text);
  pthread_t thread;
  const bool started = ::pthread_attr_setstacksize(&attributes, context_thread_stack_bytes) == 0 &&
                       ::pthread_create(&thread, &attributes, &build_context_thread, &job) == 0;
  ::pthread_attr_destroy(&attributes);
  if (!started) return fail(context_thread_failed_text);
  if (::pthread_join(thread, nullptr) != 0 || !job.context) return fail(context_failed_text);

  const std::unique_ptr<WindowApplication> application = make_application(*job.context);
  const int code = run_host(*job.context, *application);
  // Once set up, the application has threads of its own (the archive's, the task pool's) that
  // may still be ending, or still running a job, when the loop returns. Tearing down the
  // process's static state under them crashes it: a thread that used TLS ends while OpenSSL's
  // exit handler frees what its thread-local state points to. A post to the site that is under
  // way ends first, with its outcome recorded, and a sending the page handed over is stored (the
  // window is gone by then; other jobs give way); nothing else is left to write (each job commits
  // as it goes, the updater cleaned up in the exit step); the archive's log is cut back when no
  // job runs, as no connection closes to do it, and the process then ends with the loop's code.
  if (application->archive_state() || application->work_in_flight()) {
    (void)outbox::stop_posting(posts_end_limit);
    (void)application->cut_archive_log(archive_log_end_limit);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace zarvelon::app
