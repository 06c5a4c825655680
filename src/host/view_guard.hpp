#pragma once
// What the web view may do besides showing the page: nothing is downloaded, and the context menu
// offers only what acts on the page's own text. (A response that cannot be shown is refused by the
// window's own navigation policy.)

#include <webkit2/webkit2.h>

namespace zarvelon::host {

// Connects the guards to the view and to the context that makes its downloads; they live as long
// as those objects.
void guard_view(WebKitWebContext* context, WebKitWebView* view);

}  // namespace zarvelon::host
