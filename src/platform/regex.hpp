// Regular expressions over UTF-8 text (PCRE2 with PCRE2_UTF | PCRE2_UCP): \d, \s and \w are
// the Unicode classes, \b is a Unicode word boundary, alternatives are tried left to right,
// and replacements are templates ("$1", "${name}", "$$").
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmera::platform {

struct RegexMatch {
  // Group 0 is the whole match; a group that took no part in the match is nullopt. The views
  // point into the subject.
  std::vector<std::optional<std::string_view>> groups;
  std::size_t offset = 0; // byte offset of the whole match in the subject

  std::string_view whole() const { return groups.empty() || !groups[0] ? "" : *groups[0]; }
};

struct RegexOptions {
  bool caseless = false;
  bool multiline = false; // ^ and $ at every line
};

class Regex {
public:
  // The pattern's compile error as "<message> at offset N".
  static std::expected<Regex, std::string> compile(std::string_view pattern,
                                                   RegexOptions options = {});

  // The first match in the subject; nullopt when none, or when the subject is not UTF-8.
  std::optional<RegexMatch> match(std::string_view subject) const;
  // Every match, left to right, none overlapping; an empty match moves on by one character.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // The subject with every match replaced by the template; an error text for a subject that
  // is not UTF-8 or a template that names no group.
  std::expected<std::string, std::string> replace_all(std::string_view subject,
                                                      std::string_view replacement) const;
  // The subject with every match replaced by expand_template(replacement, match); an error
  // text for a subject that is not UTF-8. Never fails on the template.
  std::expected<std::string, std::string> replace_all_expanded(std::string_view subject,
                                                               std::string_view replacement) const;

private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::optional<RegexMatch> match_at(std::string_view subject, std::size_t start,
                                     bool not_empty_at_start) const;
  std::shared_ptr<const Code> code_;
};

// A replacement template under our own rules, which differ from PCRE2's (it refuses a template
// naming a group the pattern lacks): "$$" is "$"; "$" followed by a name, the longest run of
// ASCII letters, digits and "_" or everything between "{" and the next "}", is replaced by that
// group when the name is all digits (a group number) and the group took part in the match, and
// by nothing otherwise (groups are never looked up by name); a "$" followed by no name, or by
// "{" without a "}", stays as it is.
std::string expand_template(std::string_view replacement, const RegexMatch& match);

} // namespace tesmera::platform
