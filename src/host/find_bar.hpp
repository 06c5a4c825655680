#pragma once
// Find in the page: Ctrl+F opens a bar above the page (right to left, in Hebrew); the page is
// searched as the user types, Enter or F3 goes to the next match and Shift with either to the one
// before, the bar shows how many there are, and Escape closes it and gives the focus back to the
// page. A search ignores case, and a letter without points finds it with points too (the engine
// folds marks the query leaves out; a query with points finds only text that has them).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "host/find_marks.hpp"
#include "host/find_progress.hpp"
#include "host/signal_connection.hpp"
#include "host/view_keys.hpp"

namespace zarvelon::host {

class FindBar {
 public:
  // Builds the bar and a column that holds it above `view`, for the window to show. Its handlers
  // are connected while it lives, whichever of it and the view goes first.
  explicit FindBar(WebKitWebView* view);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // The bar above the view; the window holds it in place of the view.
  GtkWidget* column() const { return column_; }

  // Acts on a window key for find (open, next, previous); false when `key` is not one.
  bool take(ViewKey key);

 private:
  void open();
  void close();
  void search_anew();
  void step(bool forward);
  void show_progress();
  std::string text() const;

  static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self) noexcept;
  static void on_changed(GtkEditable*, gpointer self) noexcept;
  static void on_found(WebKitFindController*, guint matches, gpointer self) noexcept;
  static void on_not_found(WebKitFindController*, gpointer self) noexcept;
  static void on_counted(WebKitFindController*, guint matches, gpointer self) noexcept;
  static gboolean on_view_focus(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_view_uri(GObject*, GParamSpec*, gpointer self) noexcept;

  WebKitWebView* view_;
  WebKitFindController* finder_;
  GtkWidget* column_;
  GtkWidget* bar_;
  GtkWidget* entry_;
  GtkWidget* status_;
  bool open_ = false;
  FindProgress progress_;
  FindMarks marks_;
  // Last: they go first, before anything their handlers use.
  std::vector<SignalConnection> connections_;
};

}  // namespace zarvelon::host
