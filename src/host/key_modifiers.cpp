#include "host/key_modifiers.hpp"

#include <gdk/gdk.h>

namespace zarvelon::host {

// GDK adds Meta to a key's state wherever the keymap puts Meta on Alt's modifier (as most do), so
// Meta counts as Alt.
KeyModifiers modifiers_of_state(unsigned state) {
  constexpr unsigned alt = GDK_MOD1_MASK | GDK_META_MASK;
  constexpr unsigned other = GDK_SUPER_MASK | GDK_HYPER_MASK;
  return {.control = (state & GDK_CONTROL_MASK) != 0,
          .shift = (state & GDK_SHIFT_MASK) != 0,
          .alt = (state & alt) != 0,
          .other = (state & other) != 0};
}

}  // namespace zarvelon::host
