#pragma once
// Zooming the page as a browser does: Ctrl with +, =, - and 0, and Ctrl with the mouse wheel. The
// level belongs to the window, so it stays while the page moves between its views; printing is
// laid out at the page's own size whatever the level.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/signal_connection.hpp"
#include "host/view_keys.hpp"
#include "host/zoom_steps.hpp"

namespace zarvelon::host {

class PageZoom {
 public:
  // Takes the wheel over `view` while this object lives, whichever of the two goes first.
  explicit PageZoom(WebKitWebView* view);
  PageZoom(const PageZoom&) = delete;
  PageZoom& operator=(const PageZoom&) = delete;

  // Acts on a window key for zoom (in, out, reset); false when `key` is not one.
  bool take(ViewKey key);

 private:
  void step(int steps);
  void set(double level);

  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) noexcept;

  WebKitWebView* view_;
  double level_ = default_zoom;
  WheelSteps wheel_;
  SignalConnection scrolls_;  // last: it goes first
};

}  // namespace zarvelon::host
