#pragma once
// Starting the window application. This layer does not know the window host; the process
// entry passes the host's runner in.

#include <cstddef>
#include <functional>

#include "app/application.hpp"
#include "config/app_context.hpp"

namespace zarvelon::app {

// Creates the window from `context`, runs the event loop on the calling (main) thread, calls
// `app.setup` once the loop is ready and `app.invoke` for every call of the page; returns the
// loop's exit code.
using HostRunner = std::function<int(const config::AppContext& context, Application& app)>;

// Builds the application context on a thread of its own (8 MiB stack), then hands the main
// thread to `run_host` with the application; returns the process's exit code (101 when the
// start fails).
int run(const HostRunner& run_host);

// `run` with the context builder given: the builder runs on a thread named "app-context" with
// an 8 MiB stack; a builder that fails writes one line on standard error and gives 101. When
// the host returns while the application's work still runs (a job waiting on the site, the
// first-run import), the process ends with the host's code as soon as no post to the site and no
// sending the page handed over is in flight (at most a post's own time-outs later): nothing else
// waits for that work, and no static state is torn down under it.
int run_with(const std::function<config::AppContext()>& build, const HostRunner& run_host);

inline constexpr std::size_t context_thread_stack_bytes = 8 * 1024 * 1024;

}  // namespace zarvelon::app
