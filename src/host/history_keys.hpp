#pragma once
// Back and forward through the page's routes, as a browser's window offers them.

#include <webkit2/webkit2.h>

namespace zarvelon::host {

// Alt+Left / Alt+Right, the keyboard's Back / Forward keys and the mouse's back / forward buttons
// step through the view's history within the shown page; the page does not see them.
void connect_history_keys(WebKitWebView* view);

}  // namespace zarvelon::host
