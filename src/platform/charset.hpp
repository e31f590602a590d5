// Text of an HTTP answer body in the character set its Content-Type names. The Japanese legacy
// sets are decoded with glibc's iconv (Shift_JIS and its aliases as CP932, which is what
// servers that say Shift_JIS actually send); every other name, or none, means UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmera::platform {

// The charset parameter of a Content-Type value ("text/plain; charset=\"EUC-JP\"" gives
// "EUC-JP"); nullopt when there is none.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The bytes as UTF-8 text, read in `charset` (a name as a server writes it, any letter case);
// bytes that are not valid in it become U+FFFD.
std::string decode_charset(std::string_view bytes, std::optional<std::string_view> charset);

} // namespace tesmera::platform
