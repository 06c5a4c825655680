// Which items of the engine's context menu stay: the kept ones, with separators only between them.

#include "host/menu_items.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvelon::host {
namespace {

constexpr MenuItemKind K = MenuItemKind::kept;
constexpr MenuItemKind D = MenuItemKind::dropped;
constexpr MenuItemKind S = MenuItemKind::separator;

struct MenuCase {
  const char* menu;
  std::vector<MenuItemKind> items;
  std::vector<bool> keep;
};

TEST(MenuItems, KeptItemsStayWithASeparatorOnlyBetweenThem) {
  const std::vector<MenuCase> cases{
      // A link: open, open in a new window, download, copy its address.
      {"link", {D, D, D, D}, {false, false, false, false}},
      // Selected text in a link, then the inspector.
      {"selection in a link", {D, D, D, D, S, K, S, D}, {false, false, false, false, false, true, false, false}},
      // A text field: cut, copy, paste, delete | select all, emoji | input methods, unicode.
      {"text field", {K, K, K, K, S, K, D, S, D, D}, {true, true, true, true, true, true, false, false, false, false}},
      {"separators around dropped groups", {K, S, D, S, D, S, K}, {true, true, false, false, false, false, true}},
      {"leading and trailing separators", {S, K, S}, {false, true, false}},
      {"only separators", {S, S}, {false, false}},
      {"empty", {}, {}},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.menu);
    EXPECT_EQ(items_to_keep(c.items), c.keep);
  }
}

}  // namespace
}  // namespace zarvelon::host
