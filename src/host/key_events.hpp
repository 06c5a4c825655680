#pragma once
// The window's keys as `view_key` reads them, from GTK's key events.

#include <gtk/gtk.h>

#include "host/view_keys.hpp"

namespace zarvelon::host {

// With a layout whose letters are not Latin (Hebrew) the key is read again in a Latin group of the
// keymap, as browsers do, so that Ctrl with the key of F finds whichever layout is on.
ViewKey view_key_of(const GdkEventKey* event);

}  // namespace zarvelon::host
