#pragma once
// The modifiers held with a key, as the window's keys read them: one reader for zoom, find and the
// history steps, so that they agree on what Alt is and on which keys are something else.

namespace zarvelon::host {

struct KeyModifiers {
  bool control = false;
  bool shift = false;
  bool alt = false;    // Alt, or Meta where the keymap puts it on Alt's modifier
  bool other = false;  // Super or Hyper: with either held, a key is another key

  bool operator==(const KeyModifiers&) const = default;
};

// The modifiers in a key event's `state` (GDK's modifier mask). Caps Lock and Num Lock count as
// none.
KeyModifiers modifiers_of_state(unsigned state);

}  // namespace zarvelon::host
