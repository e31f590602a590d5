// The JSON-RPC loop over standard input and output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmera::mcp {

// Answers one message per input line until the input ends, reading fails or a line is not
// UTF-8. Exits the process with status 101 when a diagnostic cannot be written to standard error.
void serve_stdio();

// What the server does with one line of input.
struct LineOutcome {
  bool stop = false;                     // the line is not UTF-8: the server ends here
  std::optional<std::string> reply;      // for standard output, without its line feed
  std::optional<std::string> diagnostic; // for standard error, with its line feed
};

// One line as read, without its line feed (`had_line_feed` tells whether it had one; only then
// is a carriage return before it removed).
LineOutcome answer_line(std::string_view line, bool had_line_feed);

// The reply line (without its line feed) for one input line whose line end was already removed,
// or nothing when the line gets no reply. Sets `not_json` for a line that is not JSON.
std::optional<std::string> handle_line(std::string_view line, bool& not_json);

} // namespace tesmera::mcp
