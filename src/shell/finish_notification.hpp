// The desktop notification the page asks for when a meeting's minutes are done (or failed),
// shown only when the user is not looking at the main window.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace tesmera::shell {

inline constexpr std::string_view kNotificationFailedPrefix = "通知を出せませんでした: ";

struct FinishNotificationText {
  std::string title;
  std::string body;
  bool operator==(const FinishNotificationText&) const = default;
};

// Title and body for `kind` ("done", "summary_failed", anything else compared exactly), the
// meeting title trimmed of Unicode white space ("打ち合わせ" when nothing is left) and the
// number of action items.
FinishNotificationText finish_notification_text(std::string_view meeting_title,
                                                std::string_view kind, std::uint32_t action_items);

// Command notify_meeting_finished: nothing when the finish_notification switch is off or the
// main window is focused and not minimized; otherwise the notification, or
// kNotificationFailedPrefix + the service's text.
std::expected<void, std::string> notify_meeting_finished(const std::string& title,
                                                         const std::string& kind,
                                                         std::uint32_t action_items,
                                                         AppHandle& app);

} // namespace tesmera::shell
