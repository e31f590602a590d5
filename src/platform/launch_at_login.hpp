// Launch at login: whether the desktop starts the application when the user logs in.
//
// The realisation on this desktop is the XDG autostart entry (shell/xdg_autostart.hpp, which
// writes through the data layer's atomic writer); fake/launch_at_login_fake.hpp keeps an
// in-memory flag with failure injection.
#pragma once

#include <expected>
#include <string>

namespace tesmera::platform {

class LaunchAtLogin {
public:
  virtual ~LaunchAtLogin() = default;
  // Each error gives the service's text.
  virtual std::expected<void, std::string> enable() = 0;
  virtual std::expected<void, std::string> disable() = 0;
  virtual std::expected<bool, std::string> is_enabled() const = 0;
};

} // namespace tesmera::platform
