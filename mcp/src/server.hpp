// The JSON-RPC loop over standard input and output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmera::mcp {

// Answers one message per input line until the input ends, reading fails or a line is not
// UTF-8. Exits the process with status 101 when a diagnostic cannot be written to standard error.
void serve_stdio();

// The reply line (without its line feed) for one input line whose line end was already removed,
// or nothing when the line gets no reply. Sets `not_json` for a line that is not JSON.
std::optional<std::string> handle_line(std::string_view line, bool& not_json);

} // namespace tesmera::mcp
