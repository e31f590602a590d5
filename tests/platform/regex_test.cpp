// The PCRE2 wrapper: Unicode classes and boundaries, leftmost-first alternation, empty
// matches, replacement templates and the refusals.
#include <gtest/gtest.h>

#include "platform/regex.hpp"

namespace tesmera::platform {
namespace {

// Pass only patterns that compile, because the result is dereferenced after the check. A pattern
// meant to be refused goes to Regex::compile directly.
Regex compiled(std::string_view pattern, RegexOptions options = {}) {
  auto r = Regex::compile(pattern, options);
  EXPECT_TRUE(r.has_value()) << pattern << ": " << (r ? "" : r.error());
  return *r;
}

TEST(RegexTest, MatchesWithUnicodeClassesAndLeftmostFirstAlternation) {
  struct Case {
    std::string pattern;
    std::string subject;
    std::vector<std::optional<std::string>> groups; // empty: no match
  };
  // Group 0 is the whole match. Full-width digits count as \d and the ideographic space as \s,
  // while "SPEAKER_00:" fails because .+ needs one more character. With えー listed first it wins
  // over the longer えーっと. A group that took no part is nullopt, which differs from one that
  // matched empty text.
  const std::vector<Case> cases = {
      {R"(^(SPEAKER_\d+)[:：]\s*(.+))",
       "SPEAKER_01：えーと、はい",
       {"SPEAKER_01：えーと、はい", "SPEAKER_01", "えーと、はい"}},
      {R"(^(SPEAKER_\d+)[:：]\s*(.+))",
       "SPEAKER_０７:\u3000ok",
       {"SPEAKER_０７:\u3000ok", "SPEAKER_０７", "ok"}},
      {R"(^(SPEAKER_\d+)[:：]\s*(.+))", "SPEAKER_00:", {}},
      {R"(^(SPEAKER_\d+)[:：]\s*(.+))", "speaker_00: ok", {}},
      {"(えー|えーっと)", "えーっと", {"えー", "えー"}},
      {"(えーっと|えー)", "えーっと", {"えーっと", "えーっと"}},
      {R"(\bcafé\b)", "un café.", {"café"}},
      {R"(\bcafé\b)", "cafés", {}},
      {"(a)|(b)", "b", {"b", std::nullopt, "b"}},
      {"^.$", "😀", {"😀"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.subject);
    auto m = compiled(c.pattern).match(c.subject);
    // A match has at least group 0, so an empty list is free to mean that none is expected.
    if (c.groups.empty()) {
      EXPECT_FALSE(m.has_value());
      continue;
    }
    ASSERT_TRUE(m.has_value());
    std::vector<std::optional<std::string>> got;
    for (const auto& g : m->groups)
      got.push_back(g ? std::optional<std::string>(*g) : std::nullopt);
    EXPECT_EQ(got, c.groups);
  }
}

TEST(RegexTest, FindAllStepsOverEmptyMatchesByWholeCharacters) {
  struct Case {
    std::string pattern;
    std::string subject;
    std::vector<std::string> found;
    std::vector<std::size_t> offsets;
  };
  // Offsets count bytes. In "aé" the é takes bytes 1 and 2, so the empty matches sit at 0, 1 and
  // 3; one at 2 would split the character. After the real match "x" the search goes on at 1, where
  // an empty match is allowed again.
  const std::vector<Case> cases = {
      {R"(\d+)", "a12b3４", {"12", "3４"}, {1, 4}},
      {"x*", "aé", {"", "", ""}, {0, 1, 3}},
      {"x*", "xaé", {"x", "", "", ""}, {0, 1, 2, 4}},
      {"の", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.subject);
    std::vector<std::string> found;
    std::vector<std::size_t> offsets;
    for (const auto& m : compiled(c.pattern).find_all(c.subject)) {
      found.emplace_back(m.whole());
      offsets.push_back(m.offset);
    }
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(offsets, c.offsets);
  }
}

TEST(RegexTest, ReplaceAllFillsTemplates) {
  struct Case {
    std::string pattern;
    std::string subject;
    std::string replacement;
    std::string expected;
  };
  // In the first row えーっと must precede えー in the pattern, or っと would stay behind in the text. $$
  // writes one dollar sign, and an empty subject is a success that gives empty text.
  const std::vector<Case> cases = {
      {R"((えーっと|えー|あの)\s*)", "えーっと あの件はえー了解", "", "件は了解"},
      {R"((\w+)@(\w+))", "a@b c@d", "$2@$1", "b@a d@c"},
      {R"((?<who>[A-Z]\w*))", "Tanaka さん", "[${who}]$$", "[Tanaka]$ さん"},
      {"z", "", "q", ""},
      {"a", std::string(300, 'a'), "bb", std::string(600, 'b')}, // grows past the first buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto out = compiled(c.pattern).replace_all(c.subject, c.replacement);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, c.expected);
  }
}

TEST(RegexTest, RefusesBadPatternsSubjectsAndTemplates) {
  auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("at offset"), std::string::npos) << bad.error();

  const Regex any = compiled(".");
  // The byte 0xff cannot occur in UTF-8. Matching and finding answer as if nothing matched;
  // replacing reports an error.
  const std::string not_utf8 = "a\xff";
  EXPECT_FALSE(any.match(not_utf8).has_value());
  EXPECT_TRUE(any.find_all(not_utf8).empty());
  EXPECT_FALSE(any.replace_all(not_utf8, "").has_value());
  // The pattern has one group, so $7 is an error and not empty text.
  EXPECT_FALSE(compiled("(a)").replace_all("a", "$7").has_value());

  // Case folding reaches beyond ASCII: é matches É.
  EXPECT_TRUE(compiled("été", {.caseless = true}).match("un ÉTÉ").has_value());
  EXPECT_FALSE(compiled("été").match("un ÉTÉ").has_value());
  // With multiline, ^ and $ also hold at the line breaks around b.
  EXPECT_TRUE(compiled("^b$", {.multiline = true}).match("a\nb\nc").has_value());
  EXPECT_FALSE(compiled("^b$").match("a\nb\nc").has_value());
}

} // namespace
} // namespace tesmera::platform
