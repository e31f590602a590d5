// Fast UTF-8 validation of whole files.
#pragma once

#include <string_view>

namespace tesmera::textscan {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF). Uses AVX2 where the processor has it: meetings.json and transcripts run to tens of
// megabytes of mostly three-byte characters, which a byte-at-a-time check reads slowly.
bool is_valid_utf8(std::string_view bytes);

} // namespace tesmera::textscan
