// A tray that keeps what it was given; a test clicks its items by id.
#pragma once

#include <algorithm>

#include "platform/tray.hpp"

namespace tesmera::platform {

class FakeTray final : public Tray {
public:
  explicit FakeTray(TrayOptions options) : options_(std::move(options)) {}

  const TrayOptions& options() const { return options_; }
  const std::vector<TrayItem>& items() const { return options_.items; }

  // Clicks the enabled item `id`, as the desktop would; false for a disabled or unknown item.
  bool click(std::string_view id) {
    auto it =
        std::ranges::find_if(options_.items, [&](const TrayItem& item) { return item.id == id; });
    if (it == options_.items.end() || !it->enabled || !options_.on_click)
      return false;
    options_.on_click(id);
    return true;
  }

private:
  TrayOptions options_;
};

} // namespace tesmera::platform
