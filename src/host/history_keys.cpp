#include "host/history_keys.hpp"

#include "host/history_steps.hpp"
#include "host/key_modifiers.hpp"

namespace zarvelon::host {
namespace {

// A hash change is an entry of the engine's own history: it knows where each step leads before
// taking it, so a step that would leave the page (back from the first entry has none) is not taken.
void take_step(WebKitWebView* view, HistoryStep step) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  WebKitBackForwardListItem* item = step == HistoryStep::back ? webkit_back_forward_list_get_back_item(list)
                                                              : webkit_back_forward_list_get_forward_item(list);
  const gchar* shown = webkit_web_view_get_uri(view);
  const gchar* target = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  if (shown && target && stays_in_page(shown, target)) webkit_web_view_go_to_back_forward_list_item(view, item);
}

// Connected before the view's own handler: the engine counts Alt+Left and Alt+Right as handled
// (its arrow keys scroll, Alt or not), so they are the window's, as a browser's own keys are.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) noexcept {
  const HistoryStep step = step_of_key(event->keyval, modifiers_of_state(event->state));
  if (step == HistoryStep::none) return GDK_EVENT_PROPAGATE;
  take_step(WEBKIT_WEB_VIEW(widget), step);
  return GDK_EVENT_STOP;
}

// Connected before the view's own handler. The engine reports these buttons to the page as the
// left one, which follows a link under the pointer: neither their press nor their release reaches it.
gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer) noexcept {
  const HistoryStep step = step_of_button(event->button);
  if (step == HistoryStep::none) return GDK_EVENT_PROPAGATE;
  if (event->type == GDK_BUTTON_PRESS) take_step(WEBKIT_WEB_VIEW(widget), step);
  return GDK_EVENT_STOP;
}

}  // namespace

void connect_history_keys(WebKitWebView* view) {
  g_signal_connect(view, "key-press-event", G_CALLBACK(&on_key_press), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&on_button), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(&on_button), nullptr);
}

}  // namespace zarvelon::host
