#include "host/menu_items.hpp"

namespace zarvelon::host {

std::vector<bool> items_to_keep(std::span<const MenuItemKind> items) {
  std::vector<bool> keep(items.size(), false);
  bool kept_before = false;           // a kept item since the start of the menu
  bool separator_waiting = false;     // a separator seen since the last kept item
  std::size_t waiting_separator = 0;  // the first of them, kept if a kept item follows
  for (std::size_t i = 0; i < items.size(); ++i) {
    switch (items[i]) {
      case MenuItemKind::kept:
        if (separator_waiting && kept_before) keep[waiting_separator] = true;
        separator_waiting = false;
        kept_before = true;
        keep[i] = true;
        break;
      case MenuItemKind::separator:
        if (!separator_waiting) waiting_separator = i;
        separator_waiting = true;
        break;
      case MenuItemKind::dropped:
        break;
    }
  }
  return keep;
}

}  // namespace zarvelon::host
