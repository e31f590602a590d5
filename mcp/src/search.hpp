// Excerpts of the lines found by search_meetings.
#pragma once

#include <string>
#include <string_view>

namespace tesmera::mcp {

// A line of at most 160 characters whole; a longer one as the 160-character window that starts
// 53 characters before the first match (counted in characters of the line itself), with "…" where
// the line was cut.
std::string make_snippet(std::string_view line, std::string_view lowered_query);

} // namespace tesmera::mcp
