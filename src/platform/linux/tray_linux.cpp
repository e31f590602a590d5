#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/tray.hpp"

namespace tesmera::platform {

namespace {

constexpr const char* kIconName = "tesmera-tray";

class AppIndicatorTray final : public Tray {
public:
  explicit AppIndicatorTray(TrayOptions options) : options_(std::move(options)) {}
  ~AppIndicatorTray() override {
    if (indicator_ != nullptr)
      g_object_unref(indicator_);
    std::error_code ec;
    if (!icon_dir_.empty())
      std::filesystem::remove_all(icon_dir_, ec);
  }

  std::expected<void, std::string> start() {
    GError* error = nullptr;
    GInputStream* stream = g_memory_input_stream_new_from_data(
        options_.icon_png.data(), static_cast<gssize>(options_.icon_png.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    if (pixbuf == nullptr) {
      std::string text = error != nullptr ? error->message : "unknown";
      g_clear_error(&error);
      return std::unexpected("tray icon: " + text);
    }
    g_object_unref(pixbuf);

    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime != nullptr && *runtime != '\0' ? runtime : g_get_tmp_dir();
    std::string pattern = base + "/tesmera-tray-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(std::string("tray icon: no private folder for the icon"));
    icon_dir_ = pattern;
    {
      std::ofstream out(icon_dir_ / (std::string(kIconName) + ".png"), std::ios::binary);
      out.write(options_.icon_png.data(), static_cast<std::streamsize>(options_.icon_png.size()));
      if (!out)
        return std::unexpected(std::string("tray icon: the icon could not be written"));
    }

    indicator_ =
        app_indicator_new_with_path(options_.indicator_id.c_str(), kIconName,
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    app_indicator_set_title(indicator_, options_.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    for (const TrayItem& item : options_.items) {
      GtkWidget* row = item.id.empty() ? gtk_separator_menu_item_new()
                                       : gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(row, item.id.empty() ? FALSE : item.enabled);
      if (!item.id.empty()) {
        g_object_set_data_full(G_OBJECT(row), "tesmera-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(row, "activate", G_CALLBACK(+[](GtkMenuItem* r, gpointer self) {
                           auto* tray = static_cast<AppIndicatorTray*>(self);
                           const char* id = static_cast<const char*>(
                               g_object_get_data(G_OBJECT(r), "tesmera-id"));
                           if (tray->options_.on_click && id != nullptr)
                             tray->options_.on_click(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), row);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

private:
  TrayOptions options_;
  AppIndicator* indicator_ = nullptr;
  std::filesystem::path icon_dir_;
};

} // namespace

std::expected<std::unique_ptr<Tray>, std::string> make_appindicator_tray(TrayOptions options) {
  auto tray = std::make_unique<AppIndicatorTray>(std::move(options));
  if (auto started = tray->start(); !started)
    return std::unexpected(started.error());
  return tray;
}

} // namespace tesmera::platform
