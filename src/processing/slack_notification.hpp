// The minutes post to Slack: the Markdown minutes rewritten into Slack's plain-text conventions
// under a header with the meeting's title and the local time, posted as {"text": ...} to the
// incoming webhook of the settings.
//
// The webhook address is itself the credential (whoever holds it can post to the channel), so
// it never appears in a failure text or a diagnostic line, and the minutes are only ever sent
// to an https address, never re-posted to another host by a redirect.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace tesmera::processing {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kSlackTimeout = 10s;
inline constexpr std::string_view kDefaultMeetingTitle = "打ち合わせノート";
inline constexpr std::string_view kSlackClientFailedPrefix = "通知の送信に失敗しました: ";
inline constexpr std::string_view kSlackSendFailedPrefix = "Slack への送信に失敗しました: ";
inline constexpr std::string_view kSlackNotHttpsText =
    "Slack への送信に失敗しました: Webhook URL が https ではありません";

// The text with every "**x**" (leftmost, shortest, not overlapping) replaced by x.
std::string slack_inline_markup(std::string_view text);

// The Slack body of Markdown minutes: headings become section lines with markers and rules,
// tasks check boxes, list items bullets, indented lines are joined to the entry before them.
std::string build_slack_message(std::string_view markdown);

// "M/D HH:MM" of the wall time in the local time zone (TZ).
std::string slack_local_date(std::chrono::system_clock::time_point when);

// The three header lines: long rule, "📝  *title*  —  date", long rule. A title that is absent
// or blank becomes kDefaultMeetingTitle.
std::string slack_header(const std::optional<std::string>& meeting_title, std::string_view date);

// Command send_notification: posts the header, a blank line and the converted summary to the
// settings' webhook. Success without a request when there is no webhook address or the settings
// cannot be loaded. `audio_path` is accepted and not used.
std::expected<void, std::string>
send_notification(const std::string& summary, const std::string& audio_path,
                  const std::optional<std::string>& meeting_title,
                  const platform::Clock& clock = platform::system_clock());

} // namespace tesmera::processing
