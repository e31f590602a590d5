// The tray icon and its menu. Clicks arrive on the UI thread with the item's id.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tesmera::platform {

struct TrayItem {
  std::string id; // empty for a separator
  std::string text;
  bool enabled = false;
};

struct TrayOptions {
  std::string indicator_id;
  std::string tooltip;
  std::string icon_png; // the icon's PNG bytes
  std::vector<TrayItem> items;
  std::function<void(std::string_view id)> on_click;
};

class Tray {
public:
  virtual ~Tray() = default;
};

// An AppIndicator (StatusNotifierItem) on the session bus; UI thread of the GTK backend. The
// icon is decoded first (failure: "tray icon") and written once into a private folder under
// $XDG_RUNTIME_DIR that serves as the indicator's icon-theme path.
std::expected<std::unique_ptr<Tray>, std::string> make_appindicator_tray(TrayOptions options);

} // namespace tesmera::platform
