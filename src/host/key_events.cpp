#include "host/key_events.hpp"

#include <memory>

#include "host/glib_handles.hpp"

namespace zarvelon::host {
namespace {

// A keyval of a printable ASCII character (Latin letters, digits, "+", "=", "-").
bool is_ascii(guint keyval) { return keyval >= 0x20 && keyval <= 0x7e; }

}  // namespace

ViewKey view_key_of(const GdkEventKey* event) {
  const KeyModifiers modifiers = modifiers_of_state(event->state);
  const ViewKey key = view_key(event->keyval, modifiers);
  // Only a letter of another script (a Hebrew letter) is looked up again.
  if (key != ViewKey::none || !modifiers.control || !is_read_again_in_latin(event->keyval)) return key;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  GdkKeymapKey* found_keys = nullptr;
  guint* found_keyvals = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &found_keys, &found_keyvals, &count))
    return key;
  const std::unique_ptr<GdkKeymapKey, GFree> keys(found_keys);
  const std::unique_ptr<guint, GFree> keyvals(found_keyvals);
  // The same key in a Latin group of the keymap, if it has one.
  for (gint i = 0; i < count; ++i)
    if (is_ascii(found_keyvals[i]))
      if (const ViewKey latin = view_key(found_keyvals[i], modifiers); latin != ViewKey::none) return latin;
  return key;
}

}  // namespace zarvelon::host
