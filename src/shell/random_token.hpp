// Unguessable names for things only the page may reach (the media server's base, kept answers).
#pragma once

#include <cstddef>
#include <string>

namespace tesmera::shell {

// `bytes` bytes from the kernel's random source, as lowercase hex (twice as many characters).
std::string random_token(std::size_t bytes);

} // namespace tesmera::shell
