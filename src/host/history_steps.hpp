#pragma once
// Which keys and mouse buttons step back or forward through the page's routes, and where a step
// may lead: plain values in, no GTK types, so that it can be tested.

#include <string_view>

#include "host/key_modifiers.hpp"

namespace zarvelon::host {

enum class HistoryStep { none, back, forward };

// Alt+Left and Alt+Right (Alt alone: with Ctrl, Shift, Super or Hyper too it is another key), and
// the keyboard's own Back and Forward keys whatever is held, as a browser reads them.
// `keyval` is the key's X keysym (what GDK reports).
HistoryStep step_of_key(unsigned keyval, KeyModifiers modifiers);

// The mouse's back and forward buttons: X buttons 8 and 9.
HistoryStep step_of_button(unsigned button);

// True when stepping from `current` to the history entry `target` stays in the shown document:
// the page's own address up to the fragment. The page is loaded once, so every entry with its
// address belongs to that one load, the first (which has no fragment) included.
bool stays_in_page(std::string_view current, std::string_view target);

}  // namespace zarvelon::host
