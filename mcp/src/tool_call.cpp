/*
 * Routes a tool name to its handler and reads single arguments out of the client's JSON. The three
 * readers share one lookup, member, so a missing argument, one of the wrong kind and arguments
 * that are no object all look the same to their caller.
 */
#include "tool_call.hpp"

namespace tesmera::mcp {
namespace {

// The pointer leads into `arguments` and holds only while that value lives unchanged.
const json::Value* member(const json::Value& arguments, const char* name) {
  if (!arguments.is_object())
    return nullptr;
  auto it = arguments.find(name);
  return it == arguments.end() ? nullptr : &*it;
}

} // namespace

std::optional<std::string> text_argument(const json::Value& arguments, const char* name) {
  const json::Value* value = member(arguments, name);
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> whole_argument(const json::Value& arguments, const char* name) {
  const json::Value* value = member(arguments, name);
  if (value == nullptr || !value->is_number_unsigned())
    return std::nullopt;
  return value->get<std::uint64_t>();
}

bool true_argument(const json::Value& arguments, const char* name) {
  const json::Value* value = member(arguments, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

ToolOutcome call_tool(std::string_view name, const json::Value& arguments) {
  if (name == "list_recent_meetings")
    return list_recent_meetings(arguments);
  if (name == "search_meetings")
    return search_meetings(arguments);
  if (name == "get_meeting_summary")
    return get_meeting_summary(arguments);
  if (name == "get_transcript")
    return get_transcript(arguments);
  if (name == "list_action_items")
    return list_action_items(arguments);
  // A call without a name also ends here, since method_result then passes an empty one. The text
  // goes out as a tool result with "isError" true, not as a JSON-RPC error.
  return std::unexpected("unknown tool: " + std::string(name));
}

} // namespace tesmera::mcp
