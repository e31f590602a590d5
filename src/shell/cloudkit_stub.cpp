/*
 * Writes one bool to two settings fields in a single update, and emits the change event only once
 * that update has succeeded.
 */
#include "shell/cloudkit_stub.hpp"

#include "shell/app_handle.hpp"
#include "shell/settings_switches.hpp"
#include "storage/settings.hpp"

namespace tesmera::shell {

std::expected<void, std::string> set_icloud_sync_enabled(bool enabled, AppHandle& app) {
  auto written = update_settings([&](storage::AppSettings& s) {
    s.icloud_sync_enabled = enabled;
    s.icloud_sync_choice = enabled;
  });
  if (!written)
    return written;
  app.emit(kIcloudSyncChangedEvent, json::Value(enabled));
  return {};
}

} // namespace tesmera::shell
