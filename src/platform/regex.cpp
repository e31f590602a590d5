#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <limits>

#include "platform/utf8.hpp"

namespace tesmera::platform {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
    return "regular expression error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

PCRE2_SPTR units(std::string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.data());
}

} // namespace

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, RegexOptions options) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.caseless)
    flags |= PCRE2_CASELESS;
  if (options.multiline)
    flags |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code =
      pcre2_compile(units(pattern), pattern.size(), flags, &error, &error_offset, nullptr);
  if (code == nullptr)
    return std::unexpected(error_text(error) + " at offset " + std::to_string(error_offset));
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // an interpreter run is the fallback
  auto holder = std::make_shared<Code>();
  holder->code = code;
  return Regex(std::move(holder));
}

std::optional<RegexMatch> Regex::match_at(std::string_view subject, std::size_t start,
                                          bool not_empty_at_start) const {
  MatchData md(code_->code);
  if (md.data == nullptr)
    return std::nullopt;
  // The subject was checked once by the caller; later starts are on character boundaries.
  std::uint32_t flags = PCRE2_NO_UTF_CHECK;
  if (not_empty_at_start)
    flags |= PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
  const int rc =
      pcre2_match(code_->code, units(subject), subject.size(), start, flags, md.data, nullptr);
  if (rc < 0)
    return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.data);
  std::uint32_t count = pcre2_get_ovector_count(md.data);
  RegexMatch found;
  found.offset = ovector[0];
  for (std::uint32_t i = 0; i < count; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET)
      found.groups.emplace_back(std::nullopt);
    else
      found.groups.emplace_back(
          subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
  }
  return found;
}

std::optional<RegexMatch> Regex::match(std::string_view subject) const {
  if (!is_utf8(subject))
    return std::nullopt;
  return match_at(subject, 0, false);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> all;
  if (!is_utf8(subject))
    return all;
  std::size_t start = 0;
  bool after_empty = false;
  while (start <= subject.size()) {
    auto found = match_at(subject, start, after_empty);
    if (!found) {
      if (!after_empty || start == subject.size())
        break;
      // No non-empty match right here: step over one character and search on.
      std::size_t next = start + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
        ++next;
      start = next;
      after_empty = false;
      continue;
    }
    const std::size_t end = found->offset + found->whole().size();
    after_empty = found->whole().empty();
    start = end;
    all.push_back(std::move(*found));
  }
  return all;
}

std::expected<std::string, std::string> Regex::replace_all(std::string_view subject,
                                                           std::string_view replacement) const {
  if (!is_utf8(subject))
    return std::unexpected(std::string("subject is not UTF-8"));
  const std::uint32_t flags =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK;
  std::string out(subject.size() + replacement.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code_->code, units(subject), subject.size(), 0, flags, nullptr,
                                    nullptr, units(replacement), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY)
      return std::unexpected(error_text(rc));
    out.assign(length, '\0'); // the length needed, terminator included
  }
  return std::unexpected(error_text(PCRE2_ERROR_NOMEMORY));
}

std::expected<std::string, std::string>
Regex::replace_all_expanded(std::string_view subject, std::string_view replacement) const {
  if (!is_utf8(subject))
    return std::unexpected(std::string("subject is not UTF-8"));
  std::string out;
  std::size_t copied = 0;
  for (const RegexMatch& m : find_all(subject)) {
    out.append(subject.substr(copied, m.offset - copied));
    out += expand_template(replacement, m);
    copied = m.offset + m.whole().size();
  }
  out.append(subject.substr(copied));
  return out;
}

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The group a name stands for; nullopt for a name that is not all digits.
std::optional<std::size_t> group_number(std::string_view name) {
  if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  while (name.size() > 1 && name.front() == '0')
    name.remove_prefix(1);
  if (name.size() > 9) // far beyond any pattern's groups
    return std::numeric_limits<std::size_t>::max();
  std::size_t n = 0;
  for (char c : name)
    n = n * 10 + static_cast<std::size_t>(c - '0');
  return n;
}

} // namespace

std::string expand_template(std::string_view replacement, const RegexMatch& match) {
  std::string out;
  std::string_view rest = replacement;
  for (std::size_t dollar = rest.find('$'); dollar != std::string_view::npos;
       dollar = rest.find('$')) {
    out.append(rest.substr(0, dollar));
    rest.remove_prefix(dollar + 1);
    if (rest.starts_with('$')) {
      out += '$';
      rest.remove_prefix(1);
      continue;
    }
    std::string_view name;
    std::size_t used = 0;
    if (rest.starts_with('{')) {
      const std::size_t close = rest.find('}');
      if (close == std::string_view::npos) {
        out += '$';
        continue;
      }
      name = rest.substr(1, close - 1);
      used = close + 1;
    } else {
      while (used < rest.size() && is_name_char(rest[used]))
        ++used;
      if (used == 0) {
        out += '$';
        continue;
      }
      name = rest.substr(0, used);
    }
    rest.remove_prefix(used);
    const auto number = group_number(name);
    if (number && *number < match.groups.size() && match.groups[*number])
      out.append(*match.groups[*number]);
  }
  out.append(rest);
  return out;
}

} // namespace tesmera::platform
