// Desktop notifications: a title and a body, shown by the desktop's notification server.
//
// Two implementations: linux/notifications_linux.cpp (libnotify over the session bus) and
// fake/notifications_fake.hpp (records what was shown, fails on demand).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tesmera::platform {

class Notifier {
public:
  virtual ~Notifier() = default;
  // Shows one notification; an error gives the notification service's text.
  virtual std::expected<void, std::string> show(std::string_view title, std::string_view body) = 0;
};

// The libnotify notifier for the application `app_name`. Titles and bodies are sent as plain
// text: where the server renders markup in bodies, the body is escaped first.
std::unique_ptr<Notifier> make_libnotify_notifier(std::string app_name);

} // namespace tesmera::platform
