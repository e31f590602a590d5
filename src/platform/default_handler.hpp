// Handing a file to the program the desktop associates with its type, as a double click in
// the file manager would.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tesmera::platform {

// Starts the desktop's default program for the file's content type with the file. Fails with
// the desktop's text when no program is associated with the type or the program cannot be
// started. Runs no shell; does not wait for the program.
std::expected<void, std::string> open_with_default_handler(const std::filesystem::path& file);

} // namespace tesmera::platform
