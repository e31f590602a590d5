// search_meetings against the search by its definition (every line of every text lower-cased in
// full and searched), over a generated data folder of awkward text and a few hundred queries
// taken from that text.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/ucasemap.h>

#include <gtest/gtest.h>

#include "search.hpp"
#include "server_harness.hpp"
#include "tool_call.hpp"
#include "json/json.hpp"

namespace mcp_test {
namespace {

using nlohmann::json;

// The Unicode default lower-case conversion, straight from ICU.
std::string icu_lower(std::string_view text) {
  static std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, void (*)(UCaseMap*)>(ucasemap_open("", 0, &status),
                                                          ucasemap_close);
  }();
  std::string out(text.size() * 3 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                   text.data(), static_cast<int32_t>(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.emplace_back(line);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
  }
  return lines;
}

std::string trim(std::string_view s) {
  auto ws = [](std::string_view t, std::size_t i) -> std::size_t {
    static const char* kSpaces[] = {" ",  "\t",       "\n",       "\v",           "\f",
                                    "\r", "\xC2\x85", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\x83"};
    for (const char* sp : kSpaces) {
      if (t.substr(i).starts_with(sp))
        return std::char_traits<char>::length(sp);
    }
    return 0;
  };
  while (std::size_t n = ws(s, 0))
    s.remove_prefix(n);
  for (bool more = true; more;) {
    more = false;
    for (std::size_t n : {1, 2, 3}) {
      if (s.size() >= n && ws(s, s.size() - n) == n) {
        s.remove_suffix(n);
        more = true;
        break;
      }
    }
  }
  return std::string(s);
}

struct Meeting {
  std::string id, title, summary, transcript; // transcript: the file's bytes
  bool has_transcript = true;
};

// [[id, matches]...] by the definition of the search.
json reference(const std::vector<Meeting>& meetings, const std::string& query) {
  const std::string q = icu_lower(trim(query));
  json out = json::array();
  for (const Meeting& m : meetings) {
    json matches = json::array();
    if (icu_lower(m.title).find(q) != std::string::npos)
      matches.push_back({{"source", "title"}, {"text", m.title}});
    auto scan = [&](const char* source, const std::string& text) {
      for (const std::string& line : lines_of(text)) {
        if (matches.size() >= 5)
          return;
        if (icu_lower(line).find(q) != std::string::npos) {
          matches.push_back(
              {{"source", source}, {"text", tesmera::mcp::make_snippet(trim(line), q)}});
        }
      }
    };
    scan("summary", m.summary);
    if (m.has_transcript && matches.size() < 5 && tesmera::json::is_utf8(m.transcript))
      scan("transcript", m.transcript);
    if (!matches.empty())
      out.push_back(json::array({m.id, matches}));
  }
  return out;
}

// Pieces of text that lower-case in awkward ways or sit at awkward places.
const std::vector<std::string> kPieces = {
    "a",        "B",      "i",      "I",      "k",      "K",
    "s",        "S",      " ",      "x",      "1",      "-",
    "…",
    "\u212A",   // Kelvin sign: lower-cases to k
    "\u0130",   // I with dot above: lower-cases to i and U+0307
    "\xCC\x87", // U+0307 on its own
    "ß",        "SS",     "Σ",      "σ",      "ς",      "ΑΣ",
    "ΟΔΟΣ ",    "Å",      "\u212B", "É",      "é",      "Ａ",
    "ｂ",       "Ｋ",     "ｶﾀｶﾅ",   "ﾊﾟ", // full-width letters, half-width kana
    "予算",     "議事録", "確認",   "です。", "\u3000", "\xEF\xBB\xBF", // kanji, kana, U+3000, BOM
    "Budget",   "BUDGET", "budget", "\r",     "\t",     "😀",
    "ǅ",        "ǆ",      "Ǆ"};

std::string random_text(std::mt19937& rng, std::size_t pieces) {
  std::string s;
  for (std::size_t i = 0; i < pieces; ++i) {
    s += kPieces[rng() % kPieces.size()];
    if (rng() % 9 == 0)
      s += rng() % 2 ? "\n" : "\r\n";
  }
  return s;
}

// A query cut from the text: a run of whole characters within one line, its ASCII letters
// flipped in case at random.
std::string query_from(std::mt19937& rng, const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  if (lines.empty())
    return "予算";
  const std::string& line = lines[rng() % lines.size()];
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80)
      starts.push_back(i);
  }
  starts.push_back(line.size());
  if (starts.size() < 2)
    return "予算";
  std::size_t a = rng() % (starts.size() - 1);
  std::size_t b = std::min(starts.size() - 1, a + 1 + rng() % 6);
  std::string q = line.substr(starts[a], starts[b] - starts[a]);
  for (char& c : q) {
    if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && rng() % 2)
      c = static_cast<char>(c ^ 0x20);
  }
  return q;
}

TEST(SearchDifferential, AgreesWithLowerCasingEveryLine) {
  TempDir data;
  std::mt19937 rng(56);
  std::vector<Meeting> meetings;
  for (int i = 0; i < 40; ++i) {
    Meeting m;
    m.id = "m" + std::to_string(i);
    m.title = random_text(rng, 1 + rng() % 6);
    m.summary = random_text(rng, rng() % 40);
    m.transcript = random_text(rng, 20 + rng() % 1500);
    switch (i) {
    case 0: // a match across a 64-byte boundary, and matches at both ends of the file
      m.transcript = "Budget " + std::string(58, 'x') + "予算の確認" + m.transcript + "予算";
      break;
    case 1: // not UTF-8: never matches
      m.transcript = "予算 budget\n" + m.transcript + "\xff\xfe\n予算";
      break;
    case 2: // a line far longer than an excerpt, with the match deep inside
      m.transcript = std::string(3000, 'y') + "İ ΟΔΟΣ 予算 \u212A" + std::string(500, 'z');
      break;
    case 3:
      m.has_transcript = false;
      break;
    default:
      break;
    }
    meetings.push_back(m);
  }

  json list = json::array();
  for (std::size_t i = 0; i < meetings.size(); ++i) {
    const Meeting& m = meetings[i];
    json entry = {{"id", m.id},
                  {"title", m.title},
                  {"date", "2025-01-" + std::to_string(60 - i)}, // newest first, as written
                  {"duration", "01:00"},
                  {"status", "done"},
                  {"participants", json::array()},
                  {"summaryMarkdown", m.summary},
                  {"transcriptPath", data.str() + "/output/" + m.id + ".txt"}};
    list.push_back(entry);
    if (m.has_transcript)
      data.write("output/" + m.id + ".txt", m.transcript);
  }
  data.write("meetings.json", list.dump());
  ASSERT_EQ(::setenv("TESMERA_DATA_DIR", data.str().c_str(), 1), 0);

  std::vector<std::string> queries = {"存在しない", "xx予算の", "ss", "STRASSE",   "k",     "i",
                                      "\xCC\x87",   "ΣΑ",       "ος", "budget 予", " 予算 "};
  for (int i = 0; i < 300; ++i) {
    const Meeting& m = meetings[rng() % meetings.size()];
    const int pick = static_cast<int>(rng() % 3);
    queries.push_back(query_from(rng, pick == 0 ? m.title : pick == 1 ? m.summary : m.transcript));
  }
  int compared = 0;
  for (const std::string& query : queries) {
    if (trim(query).empty())
      continue;
    tesmera::mcp::ToolOutcome answer =
        tesmera::mcp::search_meetings(json{{"query", query}, {"limit", 50u}});
    ASSERT_TRUE(answer.has_value()) << query;
    json got = json::array();
    for (const json& r : (*answer)["results"])
      got.push_back(json::array({r["id"], r["matches"]}));
    const json expected = reference(meetings, query);
    // The first result that differs, rather than the whole answer.
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
      ++at;
    ASSERT_TRUE(at == got.size() && at == expected.size())
        << "query [" << query << "] result " << at << "\n got "
        << (at < got.size() ? got[at].dump() : "none") << "\n expected "
        << (at < expected.size() ? expected[at].dump() : "none");
    ++compared;
  }
  EXPECT_GT(compared, 250);
  ::unsetenv("TESMERA_DATA_DIR");
}

} // namespace
} // namespace mcp_test
