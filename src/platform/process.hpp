// What the process knows about itself: environment, program path, working folder, id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tesmera::platform {

// The variable's value when it is set and valid UTF-8; otherwise nullopt. Read afresh.
std::optional<std::string> env_text(const char* name);

// Full path of the running program as it was at the first call (start-up); empty when it
// cannot be determined.
std::filesystem::path program_path();

// The working directory; empty when it cannot be read.
std::filesystem::path current_dir();

unsigned long process_id();

} // namespace tesmera::platform
