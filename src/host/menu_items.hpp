#pragma once
// Which items of the web engine's context menu stay, decided without GTK so it can be tested.

#include <span>
#include <vector>

namespace zarvelon::host {

enum class MenuItemKind {
  kept,       // acts on the page's own text
  dropped,    // opens, saves or loads something, or reaches past the page
  separator,  // parts groups of items
};

// For each item of a menu, whether it stays: every kept item, and a separator only where it parts
// two kept items that another separator does not already part. A menu of dropped items and
// separators alone keeps nothing.
std::vector<bool> items_to_keep(std::span<const MenuItemKind> items);

}  // namespace zarvelon::host
