// UTF-8 checks, lossy conversion of bytes to text, and the code-point level helpers that text
// rules share (trimming Unicode white space, counting characters).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tesmera::platform {

bool is_utf8(std::string_view bytes);

// The bytes as text: every ill-formed sequence is replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

// The text without the characters of the Unicode White_Space property at both ends (ASCII
// blanks, U+3000 ideographic space, no-break spaces, line and paragraph separators...). The
// answer points into `text`. Trimming stops at an ill-formed sequence.
std::string_view trim_unicode_space(std::string_view text);

// Number of code points; each ill-formed byte counts as one.
std::size_t code_point_count(std::string_view text);

// The first `count` code points of the text (the whole text when it has fewer); never cuts
// through a sequence. Each ill-formed byte counts as one.
std::string_view first_code_points(std::string_view text, std::size_t count);

// True when the text ends with `suffix` (lower-case ASCII), ASCII letters compared without
// regard to case.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

} // namespace tesmera::platform
