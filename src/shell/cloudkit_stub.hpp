// The import of recordings made on a phone goes through a cloud service of another desktop
// platform. Here only the user's choice of the sync switch is kept; every other command of
// the import answers that the feature is not available.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tesmera::shell {

class AppHandle;

inline constexpr std::string_view kNotAvailableText = "この機能はご利用の環境では使用できません。";
inline constexpr std::string_view kIcloudSyncChangedEvent = "icloud-sync-changed";

// Stores `enabled` in icloud_sync_enabled and icloud_sync_choice, then sends
// "icloud-sync-changed" with the value to every window. A failed read or write answers the
// settings' text and sends nothing. Runs on the async pool; takes the settings lock.
std::expected<void, std::string> set_icloud_sync_enabled(bool enabled, AppHandle& app);

} // namespace tesmera::shell
