#include "host/find_bar.hpp"

namespace zarvelon::host {
namespace {

constexpr const char* placeholder_text = "חיפוש בדף";
constexpr const char* previous_tooltip = "ההתאמה הקודמת (Shift+Enter)";
constexpr const char* next_tooltip = "ההתאמה הבאה (Enter)";
constexpr const char* close_tooltip = "סגירת החיפוש (Esc)";
constexpr int entry_width_chars = 20;
constexpr int status_width_chars = 10;
constexpr guint32 find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// GTK 3 reads no direction from a widget's parent: each one of the bar, the search bar's own
// inner boxes included, is set right to left.
void set_right_to_left(GtkWidget* widget) {
  gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { set_right_to_left(child); }, nullptr);
}

GtkWidget* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  // A click keeps the focus in the entry, where typing goes on.
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

bool is_enter(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

}  // namespace

FindBar::FindBar(WebKitWebView* view)
    : view_(view),
      finder_(webkit_web_view_get_find_controller(view)),
      column_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      bar_(gtk_search_bar_new()),
      entry_(gtk_search_entry_new()),
      status_(gtk_label_new(nullptr)),
      marks_(view) {
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), placeholder_text);
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), entry_width_chars);
  gtk_label_set_width_chars(GTK_LABEL(status_), status_width_chars);
  gtk_style_context_add_class(gtk_widget_get_style_context(status_), "dim-label");

  GtkWidget* previous = icon_button("go-up-symbolic", previous_tooltip);
  GtkWidget* next = icon_button("go-down-symbolic", next_tooltip);
  GtkWidget* close = icon_button("window-close-symbolic", close_tooltip);
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  GtkWidget* steps = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(steps), "linked");
  gtk_container_add(GTK_CONTAINER(steps), previous);
  gtk_container_add(GTK_CONTAINER(steps), next);

  // In a right-to-left row the first child is the rightmost: the entry, then the count, the
  // steps and the close button at the far left.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(row), entry_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), status_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), steps, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), close, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(bar_), row);
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), FALSE);
  set_right_to_left(bar_);

  gtk_box_pack_start(GTK_BOX(column_), bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column_), GTK_WIDGET(view), TRUE, TRUE, 0);

  const auto connect = [this](gpointer instance, const char* signal, GCallback handler,
                              GConnectFlags flags = GConnectFlags{}) {
    connections_.emplace_back(instance, signal, handler, this, flags);
  };
  connect(entry_, "key-press-event", G_CALLBACK(&FindBar::on_entry_key));
  connect(entry_, "changed", G_CALLBACK(&FindBar::on_changed));
  connect(previous, "clicked", G_CALLBACK(+[](FindBar* bar, GtkButton*) noexcept { bar->step(false); }),
          G_CONNECT_SWAPPED);
  connect(next, "clicked", G_CALLBACK(+[](FindBar* bar, GtkButton*) noexcept { bar->step(true); }), G_CONNECT_SWAPPED);
  connect(close, "clicked", G_CALLBACK(+[](FindBar* bar, GtkButton*) noexcept { bar->close(); }), G_CONNECT_SWAPPED);
  connect(finder_, "found-text", G_CALLBACK(&FindBar::on_found));
  connect(finder_, "failed-to-find-text", G_CALLBACK(&FindBar::on_not_found));
  connect(finder_, "counted-matches", G_CALLBACK(&FindBar::on_counted));
  connect(view, "focus-in-event", G_CALLBACK(&FindBar::on_view_focus));
  connect(view, "notify::uri", G_CALLBACK(&FindBar::on_view_uri));
}

std::string FindBar::text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

// Opened again, the bar shows its last text selected, so that typing replaces it; Enter searches
// for it again. (Searching at once would select the match in the page, and the entry gives up its
// own selection when the page takes the primary selection.)
void FindBar::open() {
  open_ = true;
  marks_.show();
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

void FindBar::close() {
  if (!open_) return;
  open_ = false;
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), FALSE);
  webkit_find_controller_search_finish(finder_);
  marks_.hide();
  progress_.reset();
  show_progress();
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::search_anew() {
  const std::string query = text();
  webkit_find_controller_search_finish(finder_);
  if (query.empty()) {
    progress_.reset();
    marks_.mark(query, 0);
  } else {
    // The engine starts from the page's selection, a caret left by a click included. The marks leave
    // none, so the search starts at the top of the page, as the count does, and its first match is
    // the count's first. It is counted, then found as a step: unlike a new search of the engine's
    // own, a step puts no marks of the engine's on the page (they would leave the page's light text
    // on their yellow in the dark theme).
    marks_.mark(query, most_matches_counted);
    progress_.search_started();
    webkit_find_controller_count_matches(finder_, query.c_str(), find_options, most_matches_counted);
    webkit_find_controller_search_next(finder_);
  }
  show_progress();
}

void FindBar::step(bool forward) {
  if (!open_) open();
  if (text().empty()) return;
  if (progress_.idle()) return search_anew();
  progress_.step_started(forward);
  // The view may have been drawn again since the search (a sync that changed the archive), and its
  // marks went with the text they were on: they are put on the text shown now.
  marks_.mark(text(), most_matches_counted, FindMarks::Selection::kept);
  if (forward)
    webkit_find_controller_search_next(finder_);
  else
    webkit_find_controller_search_previous(finder_);
  show_progress();
}

void FindBar::show_progress() {
  gtk_label_set_text(GTK_LABEL(status_), progress_.status_text().c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(entry_);
  if (progress_.nothing_found())
    gtk_style_context_add_class(style, "error");
  else
    gtk_style_context_remove_class(style, "error");
}

bool FindBar::take(ViewKey key) {
  switch (key) {
    case ViewKey::find:
      open();
      return true;
    case ViewKey::find_next:
      step(true);
      return true;
    case ViewKey::find_previous:
      step(false);
      return true;
    default:
      return false;
  }
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  if (event->keyval == GDK_KEY_Escape) {
    bar->close();
    return TRUE;
  }
  if (is_enter(event->keyval)) {
    bar->step((event->state & GDK_SHIFT_MASK) == 0);
    return TRUE;
  }
  return FALSE;
}

void FindBar::on_changed(GtkEditable*, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  if (bar->open_) bar->search_anew();
}

void FindBar::on_found(WebKitFindController*, guint, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  bar->progress_.found();
  bar->show_progress();
}

void FindBar::on_not_found(WebKitFindController*, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  bar->progress_.not_found();
  bar->show_progress();
}

void FindBar::on_counted(WebKitFindController*, guint matches, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  bar->progress_.counted(matches);
  bar->show_progress();
}

// A click in the page may move the place from which the engine goes on: the number of the match
// it shows next is no longer known (the count still is).
gboolean FindBar::on_view_focus(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  if (bar->open_) {
    bar->progress_.place_lost();
    bar->show_progress();
  }
  return FALSE;
}

// Another view of the page: its matches are others. The next Enter searches it anew.
void FindBar::on_view_uri(GObject*, GParamSpec*, gpointer self) noexcept {
  auto* bar = static_cast<FindBar*>(self);
  if (!bar->open_) return;
  webkit_find_controller_search_finish(bar->finder_);
  bar->marks_.mark({}, 0);
  bar->progress_.reset();
  bar->show_progress();
}

}  // namespace zarvelon::host
