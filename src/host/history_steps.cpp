/*
 * Maps keysyms with their modifiers, and mouse buttons, to a history step, and tells whether a
 * step stays in the shown page by its address before the fragment.
 */
#include "host/history_steps.hpp"

#include <gdk/gdkkeysyms.h>

#include "host/page_server.hpp"

namespace zarvelon::host {

HistoryStep step_of_key(unsigned keyval, KeyModifiers modifiers) {
  // Shift, Control, Super or Hyper held with Alt makes Left and Right no step.
  const bool alt_alone = modifiers.alt && !modifiers.control && !modifiers.shift && !modifiers.other;
  switch (keyval) {
    case GDK_KEY_Back:
      return HistoryStep::back;
    case GDK_KEY_Forward:
      return HistoryStep::forward;
    case GDK_KEY_Left:
      return alt_alone ? HistoryStep::back : HistoryStep::none;
    case GDK_KEY_Right:
      return alt_alone ? HistoryStep::forward : HistoryStep::none;
    default:
      return HistoryStep::none;
  }
}

HistoryStep step_of_button(unsigned button) {
  switch (button) {
    case 8:
      return HistoryStep::back;
    case 9:
      return HistoryStep::forward;
    default:
      return HistoryStep::none;
  }
}

bool stays_in_page(std::string_view current, std::string_view target) {
  // With no '#', find gives npos and substr keeps the whole address.
  const auto address = [](std::string_view uri) { return uri.substr(0, uri.find('#')); };
  return is_app_uri(current) && address(current) == address(target);
}

}  // namespace zarvelon::host
