#pragma once
// The open-file dialog of the page (GtkFileChooserNative).

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "host/bridge.hpp"

namespace zarvelon::host {

// Shows the dialog over `parent` and returns at once; `done` receives the answer as JSON text
// (null when cancelled) on the main thread once the user has chosen.
void open_file_dialog(GtkWindow* parent, const DialogOptions& options, std::function<void(const std::string&)> done);

}  // namespace zarvelon::host
