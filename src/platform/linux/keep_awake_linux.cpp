/*
 * Asks logind over the system bus to block sleep and returns an object that holds the block until
 * it is destroyed. A failed step returns null instead, and only the first failure in the process
 * has its reason logged. Both bus calls are synchronous, so the caller waits, up to 5000 ms for
 * the Inhibit reply.
 */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/diagnostics.hpp"
#include "platform/keep_awake.hpp"

namespace tesmera::platform {
namespace {

// logind keeps the inhibitor while this descriptor is open.
class LogindInhibitor final : public SleepInhibitor {
public:
  explicit LogindInhibitor(int fd) : fd_(fd) {}
  ~LogindInhibitor() override { ::close(fd_); }

private:
  int fd_;
};

void say_unavailable_once(const std::string& why) {
  static std::atomic<bool> said{false};
  // exchange returns the old value, so one caller logs even when several threads fail together.
  if (!said.exchange(true))
    diagnostic_line("keep-awake", "スリープを抑止できません (logind なし): " + why);
}

// Frees error after copying its text, so the caller's pointer must not be used again.
std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown";
  g_clear_error(&error);
  return text;
}

} // namespace

std::unique_ptr<SleepInhibitor> logind_sleep_inhibitor() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus == nullptr) {
    say_unavailable_once(take_message(error));
    return nullptr;
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "sleep", "Tesmera", "録音を送っています", "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    say_unavailable_once(take_message(error));
    return nullptr;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // The reply carries an index into fds, not a descriptor; g_unix_fd_list_get duplicates the
  // entry, so fd outlives the list.
  const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
  if (fds != nullptr)
    g_object_unref(fds);
  if (fd < 0) {
    say_unavailable_once(take_message(error));
    return nullptr;
  }
  return std::make_unique<LogindInhibitor>(fd);
}

} // namespace tesmera::platform
