// The three JSON-lines event logs of the data folder: app_events.jsonl (2 MiB),
// naming_events.jsonl and micwatch_events.jsonl (5 MiB each). One compact object per line
// with sorted keys: detail, kind, ts (local RFC 3339 time with its offset) and, in the
// application log, version. A log past its limit moves to "<name>.1" before the next line.
//
// Appending never fails towards the caller: a line that cannot be written is lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tesmera::storage {

inline constexpr std::uintmax_t kAppEventLogLimit = 2'097'152;
inline constexpr std::uintmax_t kNamingEventLogLimit = 5'242'880;
inline constexpr std::uintmax_t kMicwatchEventLogLimit = 5'242'880;

// Native writers (any thread).
void append_app_event(std::string_view kind, json::Value detail);
void append_micwatch_event(std::string_view kind, json::Value detail);

// Commands of the page.
// "invalid kind" unless 1-40 of [A-Za-z0-9_]; "detail too long" when the compact detail is over
// 512 bytes. An absent detail is written as {}.
std::expected<void, std::string> record_app_event(const std::string& kind,
                                                  const std::optional<json::Value>& detail);
// The detail text is logged as the JSON value it holds, or as a string when it holds none.
std::expected<void, std::string> log_naming_event(const std::string& kind,
                                                  const std::string& detail);
// The detail text is logged unparsed, as {"note": detail}.
std::expected<void, std::string> log_meeting_prompt_event(const std::string& kind,
                                                          const std::string& detail);

// Local time as "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+HH:MM", the fraction as short as
// it is exact and left out when zero.
std::string rfc3339_local(std::chrono::system_clock::time_point when);

} // namespace tesmera::storage
