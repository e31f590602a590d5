#include "platform/linux/window_identity_linux.hpp"

#include <gtk/gtk.h>

namespace tesmera::platform {

void name_program(const DesktopOptions& options) {
  // WM_CLASS is the program's name and class as GDK knows them; left alone they would be
  // "tesmera" and "Tesmera", which no desktop entry of ours names.
  g_set_prgname(options.app_id.c_str());
  if (!options.app_name.empty())
    g_set_application_name(options.app_name.c_str());
}

void apply_window_identity(const DesktopOptions& options) {
  gdk_set_program_class(options.app_id.c_str());

  GList* icons = nullptr;
  for (const IconImage& icon : options.window_icons) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
      continue;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    icons = g_list_append(icons, pixbuf);
  }
  if (icons != nullptr)
    gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

} // namespace tesmera::platform
