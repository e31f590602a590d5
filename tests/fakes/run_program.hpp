// Runs a test helper program (openssl) from an argument vector and waits for it.
#pragma once

#include <string>
#include <vector>

namespace tesmera::fakes {

// Exit status, or -1 when it could not be started. Output goes to /dev/null.
int run_program(const std::vector<std::string>& argv);

} // namespace tesmera::fakes
