#include "host/page_zoom.hpp"

namespace zarvelon::host {

PageZoom::PageZoom(WebKitWebView* view)
    : view_(view), scrolls_(view, "scroll-event", G_CALLBACK(&PageZoom::on_scroll), this) {
  webkit_web_view_set_zoom_level(view_, level_);
}

void PageZoom::set(double level) {
  level_ = level;
  webkit_web_view_set_zoom_level(view_, level_);
}

void PageZoom::step(int steps) {
  double level = level_;
  for (; steps > 0; --steps) level = zoom_in(level);
  for (; steps < 0; ++steps) level = zoom_out(level);
  if (level != level_) set(level);
}

bool PageZoom::take(ViewKey key) {
  switch (key) {
    case ViewKey::zoom_in:
      step(1);
      return true;
    case ViewKey::zoom_out:
      step(-1);
      return true;
    case ViewKey::zoom_reset:
      set(default_zoom);
      return true;
    default:
      return false;
  }
}

// With Ctrl held the wheel zooms and the page does not see it; without, it scrolls as ever. The
// modifiers are read as the window's keys read them, so the wheel zooms where Ctrl and + do. (GDK
// adds Super, Hyper and Meta to a key's state, not to a wheel's: they are added here.)
gboolean PageZoom::on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer self) noexcept {
  auto state = static_cast<GdkModifierType>(event->state);
  gdk_keymap_add_virtual_modifiers(gdk_keymap_get_for_display(gtk_widget_get_display(widget)), &state);
  if (!wheel_zooms(modifiers_of_state(state))) return FALSE;
  auto* zoom = static_cast<PageZoom*>(self);
  switch (event->direction) {
    case GDK_SCROLL_UP:
      zoom->step(zoom->wheel_.notch(true));
      return TRUE;
    case GDK_SCROLL_DOWN:
      zoom->step(zoom->wheel_.notch(false));
      return TRUE;
    case GDK_SCROLL_SMOOTH:
      zoom->step(zoom->wheel_.smooth(event->delta_y));
      return TRUE;
    default:
      return TRUE;  // sideways with Ctrl: neither zoom nor scroll
  }
}

}  // namespace zarvelon::host
