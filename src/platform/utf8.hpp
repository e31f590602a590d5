// UTF-8 checks and lossy conversion of bytes to text.
#pragma once

#include <string>
#include <string_view>

namespace tesmera::platform {

bool is_utf8(std::string_view bytes);

// The bytes as text: every ill-formed sequence is replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

} // namespace tesmera::platform
