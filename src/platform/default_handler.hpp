// Handing a file to the program the desktop associates with its type, as a double click in
// the file manager would.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesmera::platform {

// Starts the desktop's default program for `content_type` with the file. Only programs of that
// type (or of the types it is declared a kind of) count: the type is not guessed from the
// file, whose content may look like something more general (a zip archive). Fails with the
// desktop's text when no program is associated with the type or the program cannot be
// started. Runs no shell; does not wait for the program.
std::expected<void, std::string> open_with_default_handler(const std::filesystem::path& file,
                                                           std::string_view content_type);

} // namespace tesmera::platform
