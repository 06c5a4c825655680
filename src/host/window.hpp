#pragma once
// The window host: the one module that knows GTK and WebKit.

#include "app/application.hpp"
#include "config/app_context.hpp"

namespace zarvelon::host {

// Creates the configured window showing the page from the embedded files, runs the GTK main
// loop on the calling thread, sets `app` up once the loop is ready and hands it every call of
// the page; returns the exit code (0 after the window closed, 101 when the start failed). A
// start that fails once the display is open (setup's error or fault, the page's channel refused) is
// also shown in a dialog, once the window has gone, until the user closes it.
int run_window(const config::AppContext& context, app::Application& app);

}  // namespace zarvelon::host
