#include "host/view_keys.hpp"

#include <gdk/gdkkeysyms.h>

namespace zarvelon::host {

namespace {

// Alt, Super and Hyper make a key the page's, the system's or the layout's.
bool held_for_others(KeyModifiers modifiers) { return modifiers.alt || modifiers.other; }

}  // namespace

ViewKey view_key(std::uint32_t keyval, KeyModifiers modifiers) {
  if (held_for_others(modifiers)) return ViewKey::none;
  if (modifiers.control) {
    switch (keyval) {
      // "+" is Shift with "=" on most layouts; both zoom in, as does the keypad's.
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add:
        return ViewKey::zoom_in;
      case GDK_KEY_minus:
      case GDK_KEY_KP_Subtract:
        return modifiers.shift ? ViewKey::none : ViewKey::zoom_out;
      case GDK_KEY_0:
      case GDK_KEY_KP_0:
        return modifiers.shift ? ViewKey::none : ViewKey::zoom_reset;
      case GDK_KEY_f:
      case GDK_KEY_F:
        return modifiers.shift ? ViewKey::none : ViewKey::find;
      default:
        return ViewKey::none;
    }
  }
  if (keyval == GDK_KEY_F3) return modifiers.shift ? ViewKey::find_previous : ViewKey::find_next;
  return ViewKey::none;
}

bool wheel_zooms(KeyModifiers modifiers) { return modifiers.control && !held_for_others(modifiers); }

bool is_read_again_in_latin(std::uint32_t keyval) {
  const bool ascii = keyval >= 0x20 && keyval <= 0x7e;
  const bool function_key = keyval >= 0xff00 && keyval <= 0xffff;
  return !ascii && !function_key;
}

}  // namespace zarvelon::host
