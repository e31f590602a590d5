// Tool dispatch, tool outcomes and the argument rules shared by the five tools.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tesmera::mcp {

// A JSON value on success, an error text (sent with "isError" true) on failure.
using ToolOutcome = std::expected<json::Value, std::string>;

// Runs the tool of that name (compared byte for byte) on the arguments value.
ToolOutcome call_tool(std::string_view name, const json::Value& arguments);

// An argument counts only when the arguments value is an object holding the member with the
// argument's kind; anything else reads as not given.
std::optional<std::string> text_argument(const json::Value& arguments, const char* name);
// Only a number written as a non-negative integer (no fraction, no exponent) that fits 64 bits.
std::optional<std::uint64_t> whole_argument(const json::Value& arguments, const char* name);
// Only the JSON value true.
bool true_argument(const json::Value& arguments, const char* name);

ToolOutcome list_recent_meetings(const json::Value& arguments);
ToolOutcome search_meetings(const json::Value& arguments);
ToolOutcome get_meeting_summary(const json::Value& arguments);
ToolOutcome get_transcript(const json::Value& arguments);
ToolOutcome list_action_items(const json::Value& arguments);

} // namespace tesmera::mcp
