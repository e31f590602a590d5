// Whole-file reads of the data files and transcripts.
#pragma once

#include <optional>
#include <string>

namespace tesmera::mcp {

// Reads the whole file at `path` into `out` (its capacity is kept, so one buffer serves many
// files). Only regular files are opened: a FIFO or a device named by a stored path would block
// the single-threaded server or never end. On failure returns the cause: the system's message
// with " (os error N)", or "not a regular file".
std::optional<std::string> read_whole_file(const std::string& path, std::string& out);

// The cause text for bytes that are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

} // namespace tesmera::mcp
