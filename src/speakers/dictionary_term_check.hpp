// The check a (misrecognised, correct) pair passes before it enters the dictionary's terms.
// The dictionary is applied as a rule that replaces every occurrence of the wrong text, so a
// pair that would rewrite already correct text, or cut words and names apart, is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmera::speakers {

// Nothing when the pair may be registered, else the Japanese sentence saying why not.
// Both texts are compared after trimming Unicode white space at both ends.
std::optional<std::string> check_dictionary_term(std::string_view wrong, std::string_view correct);

// The longest run of hiragana (U+3041..U+309F) at the end of the text; empty when the last
// character is no hiragana.
std::string_view trailing_hiragana(std::string_view text);

// The text without one trailing honorific: the first of さん, くん, 君, ちゃん, さま, 様, 氏
// that it ends with. Nothing is trimmed.
std::string_view strip_honorific(std::string_view text);

// True when some character is a kanji (U+4E00..U+9FFF or 々).
bool contains_kanji(std::string_view text);

} // namespace tesmera::speakers
