#pragma once
// The window both bare baselines show: a GtkWindow of the program's size
// holding one WebKitWebView that loads `uri`. Runs the loop until it closes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

inline int show_bare_page(const char* uri) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
