// A bare WebKitGTK 4.1 window showing one line of text: what any web-view program pays at start.
//   bare-webview [never|default]   the web view's hardware-acceleration policy
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>

// Builds one GTK window around a web view, loads a fixed page into it and runs the main loop until
// the window is destroyed or SIGTERM arrives. Both ways out go through gtk_main_quit, so main then
// returns 0.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool never = argc > 1 && std::strcmp(argv[1], "never") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tesmera");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 680);
  WebKitSettings* settings = webkit_settings_new();
  if (never)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<html><body><h1>Tesmera</h1><p>データフォルダ</p></body></html>",
                            nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // GLib runs this callback from the main loop and not in signal context, which is why it may call
  // into GTK. G_SOURCE_REMOVE drops the source after the first SIGTERM.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
