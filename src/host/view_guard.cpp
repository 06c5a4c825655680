#include "host/view_guard.hpp"

#include <vector>

#include "host/menu_items.hpp"

namespace zarvelon::host {
namespace {

// Copying, selecting, and editing a text field of the page (cut, paste, delete) act on the page's
// own text. Everything else of the engine's menu opens, saves or loads a link, an image or a media
// element, copies an address, steps through the history, reloads, or opens the inspector, the input
// methods or the spelling and font panels.
MenuItemKind kind_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return MenuItemKind::separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return MenuItemKind::kept;
    default:
      return MenuItemKind::dropped;
  }
}

bool has_action(WebKitContextMenu* menu, WebKitContextMenuAction action) {
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next)
    if (webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(entry->data)) == action)
      return true;
  return false;
}

// The engine's menu without what reaches past the page's text. Outside a text field it offers to
// select all, and to copy when the click fell on selected text: the engine leaves both out over a
// link or an image, where nothing else would be left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) noexcept {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuItemKind> kinds;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    items.push_back(item);
    kinds.push_back(kind_of(item));
  }
  const std::vector<bool> keep = items_to_keep(kinds);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!keep[i]) webkit_context_menu_remove(menu, items[i]);

  if (!webkit_hit_test_result_context_is_editable(hit)) {
    if (!has_action(menu, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL))
      webkit_context_menu_append(menu,
                                 webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL));
    if (webkit_hit_test_result_context_is_selection(hit) && !has_action(menu, WEBKIT_CONTEXT_MENU_ACTION_COPY))
      webkit_context_menu_prepend(menu,
                                  webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_COPY));
  }
  // Nothing left (a text field's menu without any): no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// A destination is never given: should a download ever get this far, it ends here.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer) noexcept {
  webkit_download_cancel(download);
  return TRUE;
}

// The page saves nothing to the user's folders: every download ends as it starts, before the
// engine picks (and may replace or delete) a file for it.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) noexcept {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
  webkit_download_cancel(download);
}

}  // namespace

void guard_view(WebKitWebContext* context, WebKitWebView* view) {
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
}

}  // namespace zarvelon::host
