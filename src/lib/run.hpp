#pragma once
// Starting the window application. src/lib does not know the window host; the process entry
// passes the host's runner in.

#include <functional>

#include "lib/app_context.hpp"
#include "lib/host.hpp"

namespace zarvelon::lib {

// The exit code of a start that failed or of work that ended abnormally.
inline constexpr int unexpected_exit_code = 101;

// Creates the window from `context`, runs the event loop on the calling (main) thread, calls
// `app.setup` once the loop is ready and `app.invoke` for every call of the page; returns the
// loop's exit code.
using HostRunner = std::function<int(const AppContext& context, Application& app)>;

// Builds the application context on a thread of its own (8 MiB stack), then hands the main
// thread to `run_host` with the application; returns the process's exit code (101 when the
// start fails).
int run(const HostRunner& run_host);

}  // namespace zarvelon::lib
