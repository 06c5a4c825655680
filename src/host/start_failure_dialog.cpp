#include "host/start_failure_dialog.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "host/glib_handles.hpp"

namespace zarvelon::host {

void show_start_failure(std::string_view text) {
  // A label takes UTF-8 only; the text may name a folder whose name is other bytes.
  const GCharPtr shown(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  const std::string title(start_failure_title);
  // Laid out right to left, as the page is, whatever the user's locale; widgets follow the
  // default direction for as long as they show.
  const GtkTextDirection direction = gtk_widget_get_default_direction();
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  const std::unique_ptr<GtkWidget, WidgetDestroy> dialog(
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", title.c_str()));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog.get()), "%s", shown.get());
  gtk_dialog_add_button(GTK_DIALOG(dialog.get()), std::string(start_failure_close).c_str(), GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_CLOSE);
  GtkWindow* window = GTK_WINDOW(dialog.get());
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, FALSE);
  gtk_dialog_run(GTK_DIALOG(dialog.get()));
  gtk_widget_set_default_direction(direction);
}

}  // namespace zarvelon::host
