/* Prints a page through the engine's own print operation into a PDF file, as the window's print
 * dialog would with "Print to File":  print_to_pdf <page uri> <pdf path>
 * For looking at the print rules; built and run by ui/e2e/print.mjs, not part of the program. */
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static GMainLoop *loop;
static const char *pdf_uri;
static int exit_code = 1;

static void finished(WebKitPrintOperation *operation, gpointer data) {
  (void)operation;
  (void)data;
  if (exit_code == 1) exit_code = 0;
  g_main_loop_quit(loop);
}

static void failed(WebKitPrintOperation *operation, GError *error, gpointer data) {
  (void)operation;
  (void)data;
  fprintf(stderr, "print_to_pdf: %s\n", error->message);
  exit_code = 2;
}

static gboolean print_page(gpointer view) {
  WebKitPrintOperation *operation = webkit_print_operation_new(WEBKIT_WEB_VIEW(view));
  GtkPrintSettings *settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, pdf_uri);
  webkit_print_operation_set_print_settings(operation, settings);
  g_signal_connect(operation, "finished", G_CALLBACK(finished), NULL);
  g_signal_connect(operation, "failed", G_CALLBACK(failed), NULL);
  webkit_print_operation_print(operation);
  g_object_unref(settings);
  return G_SOURCE_REMOVE;
}

static void load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  /* A moment for the web fonts after the load. */
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add(800, print_page, view);
}

static gboolean give_up(gpointer data) {
  (void)data;
  fprintf(stderr, "print_to_pdf: timed out\n");
  exit_code = 3;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: print_to_pdf <page uri> <pdf path>\n");
    return 64;
  }
  gtk_init(&argc, &argv);
  GFile *pdf = g_file_new_for_commandline_arg(argv[2]);
  char *uri = g_file_get_uri(pdf);
  pdf_uri = uri;
  loop = g_main_loop_new(NULL, FALSE);
  GtkWidget *window = gtk_offscreen_window_new();
  GtkWidget *view = webkit_web_view_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  g_timeout_add_seconds(60, give_up, NULL);
  g_main_loop_run(loop);
  g_free(uri);
  g_object_unref(pdf);
  return exit_code;
}
