// Notifications through libnotify: one synchronous call to the session's notification server
// per notification.
#include <libnotify/notify.h>

#include <mutex>

#include "platform/notifications.hpp"

namespace tesmera::platform {
namespace {

bool server_renders_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next)
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0)
      markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

class LibnotifyNotifier final : public Notifier {
public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
      return std::unexpected(std::string("the notification library could not start"));
    const std::string summary(title);
    std::string text(body);
    // Bodies are plain text (titles come from the page, the server or another device): where
    // the server would read tags and links in them, they are escaped.
    if (server_renders_markup()) {
      gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
      text = escaped;
      g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(n, &error);
    g_object_unref(n);
    if (!shown) {
      std::string message = error != nullptr ? error->message : "the notification was refused";
      g_clear_error(&error);
      return std::unexpected(message);
    }
    return {};
  }

private:
  std::mutex mutex_;
  std::string app_name_;
};

} // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(std::string app_name) {
  return std::make_unique<LibnotifyNotifier>(std::move(app_name));
}

} // namespace tesmera::platform
