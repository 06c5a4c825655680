#pragma once
// What the web view may do besides showing the page: nothing is downloaded, a response that cannot
// be shown is not shown, and the context menu offers only what acts on the page's own text.

#include <webkit2/webkit2.h>

namespace zarvelon::host {

// Connects the guards to the view and to the context that makes its downloads; they live as long
// as those objects.
void guard_view(WebKitWebContext* context, WebKitWebView* view);

}  // namespace zarvelon::host
