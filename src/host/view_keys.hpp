#pragma once
// The keys the window takes for itself before the page sees them (zoom and find in the page),
// decided without GTK so they can be tested.

#include <cstdint>

#include "host/key_modifiers.hpp"

namespace zarvelon::host {

enum class ViewKey { none, zoom_in, zoom_out, zoom_reset, find, find_next, find_previous };

// What a key pressed with `modifiers` asks of the window; nothing while Alt, Super or Hyper is held
// (those are the page's, the system's or the layout's). `keyval` is the key's symbol in a Latin
// layout: the window reads the key of a Hebrew letter again in a Latin group of the keymap, so
// that Ctrl with the key of F still finds.
ViewKey view_key(std::uint32_t keyval, KeyModifiers modifiers);

// Whether the wheel turned with `modifiers` zooms: with Ctrl, and with neither Alt, Super nor Hyper,
// the modifiers with which Ctrl and + zoom too.
bool wheel_zooms(KeyModifiers modifiers);

// True for a key of another script than Latin (a Hebrew, Georgian or Armenian letter), which the
// window reads again in a Latin group; not for Latin characters nor the keyboard's function keys
// (arrows, F-keys, the keypad, modifiers: 0xff00 to 0xffff).
bool is_read_again_in_latin(std::uint32_t keyval);

}  // namespace zarvelon::host
