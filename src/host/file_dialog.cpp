/*
 * Shows GTK's native file chooser for a page's call and hands the choice back as JSON text.
 * open_file_dialog puts the dialog, a copy of the options and the `done` callback into one heap
 * PendingDialog. Its ownership passes to the response signal, and on_response takes it back and
 * frees it, together with the dialog reference, once it has answered. answer reads the chosen file
 * names and shapes them with dialog_result, and extension_pattern turns each filter extension into
 * a GTK pattern.
 */
#include "host/file_dialog.hpp"

#include <cctype>
#include <memory>
#include <vector>

#include "base/error_line.hpp"
#include "host/glib_handles.hpp"

namespace zarvelon::host {
namespace {

// Outlives the call of open_file_dialog: it is the response handler's data and is freed there.
struct PendingDialog {
  GObjectPtr<GtkFileChooserNative> dialog;
  DialogOptions options;
  std::function<void(const std::string&)> done;
};

// GTK 3's patterns are case-sensitive: "pdf" becomes "*.[pP][dD][fF]".
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto byte = static_cast<unsigned char>(c);
    // Each letter becomes a bracket of both its cases. Wildcard characters are bracketed so they
    // match only themselves, so "a*" gives "*.[aA][*]", and digits and other bytes are copied as
    // they are.
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void answer(PendingDialog* pending, GtkNativeDialog* dialog, gint response) {
  std::vector<std::string> chosen;
  // Any response other than accept, such as cancel or closing the dialog, leaves the list empty,
  // which dialog_result writes as null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      // The list and each name in it are new copies: each name is freed by its GCharPtr, and the
      // list itself by g_slist_free.
      const GCharPtr name(static_cast<gchar*>(item->data));
      chosen.emplace_back(name.get());
    }
    g_slist_free(names);
  }
  pending->done(dialog_result(pending->options, chosen));
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  // Takes back ownership from open_file_dialog, so the PendingDialog and its dialog reference are
  // freed on every path out of this handler.
  const std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  try {
    answer(pending.get(), dialog, response);
  } catch (...) {
    // Nothing unwinds into GTK; the page's call is answered as a dialog closed without a choice.
    base::write_error_line("zarvelon: the open-file dialog's answer could not be read");
    try {
      pending->done("null");
    } catch (...) {
    }
  }
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const DialogOptions& options, std::function<void(const std::string&)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // An empty title is passed as null so GTK uses its own, and the two null labels keep its default
  // accept and cancel buttons.
  auto pending = std::make_unique<PendingDialog>(
      PendingDialog{adopt(gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent,
                                                      action, nullptr, nullptr)),
                    options, std::move(done)});
  GtkFileChooserNative* dialog = pending->dialog.get();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);  // takes the floating reference
  }
  // Ownership moves to the signal's data here and comes back in on_response; the dialog is then
  // shown, and this function returns before any choice is made.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace zarvelon::host
