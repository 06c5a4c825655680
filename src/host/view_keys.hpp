#pragma once
// The keys the window takes for itself before the page sees them (zoom and find in the page),
// decided without GTK so they can be tested.

#include <cstdint>

namespace zarvelon::host {

enum class ViewKey { none, zoom_in, zoom_out, zoom_reset, find, find_next, find_previous };

struct KeyModifiers {
  bool control = false;
  bool shift = false;
  bool alt = false;
};

// What a key pressed with `modifiers` asks of the window. `keyval` is the key's symbol in a Latin
// layout: the window reads the key of a Hebrew letter again in a Latin group of the keymap, so
// that Ctrl with the key of F still finds.
ViewKey view_key(std::uint32_t keyval, KeyModifiers modifiers);

}  // namespace zarvelon::host
