#pragma once
// Zooming the page as a browser does: Ctrl with +, =, - and 0, and Ctrl with the mouse wheel. The
// level belongs to the window, so it stays while the page moves between its views; printing is
// laid out at the page's own size whatever the level.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/zoom_steps.hpp"

namespace zarvelon::host {

class PageZoom {
 public:
  // Takes the keys from `window` before the page sees them, and the wheel over `view`. Both
  // widgets must outlive this object's use; it keeps no reference.
  PageZoom(GtkWindow* window, WebKitWebView* view);
  PageZoom(const PageZoom&) = delete;
  PageZoom& operator=(const PageZoom&) = delete;

 private:
  void step(int steps);
  void set(double level);

  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) noexcept;

  WebKitWebView* view_;
  double level_ = default_zoom;
  WheelSteps wheel_;
};

}  // namespace zarvelon::host
