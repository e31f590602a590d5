// The minutes: speaker names put into the transcript (our own template rules), the request to
// the backend, every failure text, the summary files, the transcript kept inside the output
// folder; and answer bodies decoded by their charset.
#include <sys/stat.h>

#include "backend_fixture.hpp"
#include "platform/charset.hpp"
#include "processing/summarize.hpp"
#include "speakers/dictionary_path.hpp"
#include "storage/meeting_files.hpp"
#include "storage/meeting_paths.hpp"

namespace tesmera::processing::testing {
namespace {

using fakes::ScriptedAnswer;

TEST(SpeakerLabels, ReplacesWholeLabelsWithNamesAsTemplates) {
  struct Case {
    std::string name;
    std::string map;
    std::string in;
    std::string out;
  };
  const std::string two = "SPEAKER_00: a\nSPEAKER_01: b";
  // Builds the map through the JSON writer, so a case can give the raw name without caring about
  // JSON escapes.
  const auto named = [](const std::string& name) {
    return json::write(json::Value{{"SPEAKER_00", name}}, json::Style::Compact);
  };
  // A label matches only as a whole word, and its characters are literal. In a name, $ starts a
  // reference that takes the longest run of word characters: $0 is the matched label, while $0a
  // asks for an unknown group "0a" and yields nothing. $$ is consumed first, so $$0 gives "$0". A
  // $ that starts no valid reference stays as it is. One value that is not a text switches off the
  // whole map, whereas a blank name drops only its own entry.
  const std::vector<Case> cases = {
      {"shorter label leaves the longer alone", R"({"SPEAKER_0":"A"})",
       "SPEAKER_00: x\nSPEAKER_0: y", "SPEAKER_00: x\nA: y"},
      {"ASCII and full-width colon; kana after the label is a word character",
       R"({"SPEAKER_01":"田中"})", "SPEAKER_01: a\nSPEAKER_01：b\nSPEAKER_01さん",
       "田中: a\n田中：b\nSPEAKER_01さん"},
      {"a value that is no text disables every entry", R"({"SPEAKER_00":"A","SPEAKER_01":5})", two,
       two},
      {"null value too", R"({"SPEAKER_00":"A","SPEAKER_01":null})", two, two},
      {"not JSON", R"({"SPEAKER_00":)", two, two},
      {"not an object", R"(["SPEAKER_00"])", two, two},
      {"blank name skipped, others trimmed", R"( {"SPEAKER_00":" 　","SPEAKER_01":" B "} )", two,
       "SPEAKER_00: a\nB: b"},
      {"dot is quoted", R"({"A.B":"X"})", "A.B: x\nAxB: y", "X: x\nAxB: y"},
      {"plus is quoted", R"({"S+1":"Y"})", "S+1: x\nSS1: y", "Y: x\nSS1: y"},
      {"every occurrence", R"({"SPEAKER_00":"佐藤"})", "SPEAKER_00 と SPEAKER_00", "佐藤 と 佐藤"},
      {"$$", named("a$$b"), "SPEAKER_00:", "a$b:"},
      {"$0", named("<$0>"), "SPEAKER_00:", "<SPEAKER_00>:"},
      {"${0}", named("<${0}>"), "SPEAKER_00:", "<SPEAKER_00>:"},
      {"${00}", named("<${00}>"), "SPEAKER_00:", "<SPEAKER_00>:"},
      {"$1", named("<$1>"), "SPEAKER_00:", "<>:"},
      {"$x", named("<$x>"), "SPEAKER_00:", "<>:"},
      {"${x}", named("<${x}>"), "SPEAKER_00:", "<>:"},
      {"$0a is a name", named("<$0a>"), "SPEAKER_00:", "<>:"},
      {"${} is a name", named("<${}>"), "SPEAKER_00:", "<>:"},
      {"lone $", named("<$>"), "SPEAKER_00:", "<$>:"},
      {"$ at the end", named("a$"), "SPEAKER_00:", "a$:"},
      {"$-", named("<$->"), "SPEAKER_00:", "<$->:"},
      {"${0 without }", named("<${0>"), "SPEAKER_00:", "<${0>:"},
      {"$$0 is a dollar and a 0", named("$$0"), "SPEAKER_00:", "$0:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_speaker_labels(c.in, c.map), c.out);
  }
}

TEST(AnswerCharset, DecodesJapaneseLegacySetsElseUtf8) {
  struct Case {
    std::string content_type;
    std::string bytes;
    std::string text;
  };
  // Both the parameter name and the charset name are matched without regard to case, and quotes
  // around the value are dropped. A missing or unknown charset falls back to UTF-8. Bad input
  // never fails the decoding: each broken sequence here becomes one U+FFFD, and in the EUC-JP pair
  // the space after the stray lead byte survives.
  const std::vector<Case> cases = {
      {"text/plain; charset=Shift_JIS", "\x83\x47\x83\x89\x81\x5b", "エラー"},
      {"text/plain; charset=shift_jis", "\x87\x40", "①"}, // only in the CP932 extension
      {"text/html;CHARSET=\"EUC-JP\"", "\xa5\xa8\xa5\xe9\xa1\xbc", "エラー"},
      {"text/plain; charset=iso-2022-jp", "\x1b$B%(%i!<\x1b(B", "エラー"},
      {"text/plain; charset=Shift_JIS", "a\x83", "a\xEF\xBF\xBD"},          // cut short
      {"text/plain; charset=EUC-JP", "\xa5\xa8\xa5 x", "エ\xEF\xBF\xBD x"}, // invalid pair
      {"text/plain; charset=x-unknown", "caf\xc3\xa9\xff", "caf\xc3\xa9\xEF\xBF\xBD"},
      {"application/json", "\"\xe2\x9c\x93\"", "\"\xe2\x9c\x93\""},
      {"", "\xff", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(platform::decode_charset(c.bytes, platform::content_type_charset(c.content_type)),
              c.text);
  }
}

// Adds the transcript, the scripted answer and the dictionary to the backend fixture, so that each
// test states only what differs.
class SummarizeTest : public BackendTest {
protected:
  // Writes into the output folder, because summarize_transcript refuses paths outside it. Calls
  // with the default name write the same file, so a later call replaces the text of an earlier
  // one.
  fs::path transcript(const std::string& text, const std::string& name = "transcript_1.txt") {
    write_all(output() / name, text);
    return output() / name;
  }
  std::expected<storage::SummaryResult, std::string>
  summarize(const fs::path& path, const std::string& map, const std::string& participants = "") {
    return summarize_transcript(path.string(), map, participants, backend_);
  }
  // One scripted answer may serve several requests; tests that script once and then summarize in a
  // loop rely on that.
  void answer(std::vector<ScriptedAnswer> answers) {
    server_.script("POST", "/api/summarize", std::move(answers));
  }
  void answer_summary(const std::string& summary) { answer({json_answer({{"summary", summary}})}); }
  // Removes the old file first, so nullopt really means that no dictionary exists. The error code
  // keeps a file that was not there from throwing.
  void write_dictionary(const std::optional<std::string>& text) {
    const fs::path file = speakers::dictionary_path();
    std::error_code ec;
    fs::remove(file, ec);
    if (text)
      write_all(file, *text);
  }
};

TEST_F(SummarizeTest, SendsReplacedTranscriptParticipantsAndCorrections) {
  answer_summary("## 概要");
  struct Case {
    std::string name;
    std::optional<std::string> dictionary; // nullopt: no file
    json::Value corrections;
  };
  // Corrections are people and terms merged into one object, with terms applied last: the key x is
  // "p" in people and "t" in terms, and "t" is sent. Nothing to correct is sent as null, not as an
  // empty object, and a dictionary that cannot be parsed is treated the same way without failing
  // the summary.
  const std::vector<Case> cases = {
      {"no dictionary", std::nullopt, nullptr},
      {"empty dictionary", R"({"people":{},"terms":{}})", nullptr},
      {"unreadable dictionary", "{not json", nullptr},
      {"people then terms",
       R"({"people":{"たなか":"田中","x":"p"},"terms":{"x":"t"}})",
       {{"たなか", "田中"}, {"x", "t"}}},
  };
  // The blank edges and the line break at the start must reach the backend unchanged, and
  // SPEAKER_01 has no name in the map, so its label stays.
  const std::string text = "\n SPEAKER_00: こんにちは \nSPEAKER_01: はい\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    write_dictionary(cases[i].dictionary);
    // Written anew in each round, since the round before has already put the name into the file.
    const fs::path path = transcript(text);
    ASSERT_TRUE(summarize(path, R"({"SPEAKER_00":"佐藤"})", "佐藤, 田中").has_value());
    const std::string replaced = "\n 佐藤: こんにちは \nSPEAKER_01: はい\n";
    // The names are stored in the transcript file itself, and the request carries the same text.
    EXPECT_EQ(read_all(path), replaced);
    // The index i picks the request of this round, which holds only because each round sends
    // exactly one.
    EXPECT_EQ(sent_body(i), (json::Value{{"transcript", replaced},
                                         {"participants", "佐藤, 田中"},
                                         {"custom_corrections", cases[i].corrections}}));
  }
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/summarize");
    EXPECT_EQ(r.header("X-App-Token"), kToken);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST_F(SummarizeTest, UnchangedTranscriptIsNotRewritten) {
  answer_summary("ok");
  // Four ways to change nothing: no map, an empty one, a label that does not occur, and text that
  // is no JSON. None of them stops the summary.
  for (const std::string map : {"", "{}", R"({"SPEAKER_09":"A"})", "not json"}) {
    SCOPED_TRACE(map);
    const fs::path path = transcript("SPEAKER_00: a\n");
    // Moves the file time back a day, so that even a rewrite within the same clock tick would
    // show.
    const auto old_time = fs::last_write_time(path) - std::chrono::hours(24);
    fs::last_write_time(path, old_time);
    struct stat before {};
    ::stat(path.c_str(), &before);
    ASSERT_TRUE(summarize(path, map).has_value());
    struct stat after {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(read_all(path), "SPEAKER_00: a\n");
    EXPECT_EQ(fs::last_write_time(path), old_time);
    // A changed inode would reveal a file replaced by a renamed copy, which comparing the text
    // cannot show.
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

TEST_F(SummarizeTest, FailureTexts) {
  const std::string body500(250, 'x');
  // The body mixes 250 three-byte kana with 250 ASCII letters. A cut at 200 characters keeps 200
  // kana, or 600 bytes; a cut at 200 bytes would end inside the 67th kana, after 66 whole ones.
  std::string kana_then_ascii;
  for (int i = 0; i < 250; ++i)
    kana_then_ascii += "あ";
  kana_then_ascii += std::string(250, 'b');
  std::string first200;
  for (int i = 0; i < 200; ++i)
    first200 += "あ";
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    std::string text; // the whole failure text, or its start when it ends with "…"
  };
  // An error status puts code, reason and body into the text, with the body decoded by its charset
  // and the colon kept even when the body is empty. A 200 answer fails in two ways: text that is
  // no JSON gives the parsing failure, and JSON without a text under summary, an array included,
  // gives the missing field.
  const std::vector<Case> cases = {
      {"404 keeps 200 characters of the body",
       {404, {{"Content-Type", "text/plain"}}, kana_then_ascii},
       "議事録の生成に失敗しました (404 Not Found): " + first200},
      {"500 in Shift_JIS",
       {500, {{"Content-Type", "text/plain; charset=Shift_JIS"}}, "\x83\x47\x83\x89\x81\x5b"},
       "議事録の生成に失敗しました (500 Internal Server Error): エラー"},
      {"unknown status",
       {599, {}, "x"},
       "議事録の生成に失敗しました (599 <unknown status code>): x"},
      {"empty body", {503, {}, ""}, "議事録の生成に失敗しました (503 Service Unavailable): "},
      {"not JSON", {200, {}, "<html>"}, "議事録の生成に失敗しました (応答解析): …"},
      {"no summary", json_answer({{"minutes", "x"}}),
       "議事録の生成に失敗しました (summary フィールド無し)"},
      {"summary not a text", json_answer({{"summary", 5}}),
       "議事録の生成に失敗しました (summary フィールド無し)"},
      {"array", json_answer(json::Value::array({"summary"})),
       "議事録の生成に失敗しました (summary フィールド無し)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer({c.answer});
    // Each round needs a valid transcript, so that the failure can only come from the answer.
    const auto result = summarize(transcript("SPEAKER_00: a"), "");
    ASSERT_FALSE(result.has_value());
    // The ellipsis marks a text whose tail is the parser's own message. Only the start is
    // compared, and the size check makes sure that some detail follows it.
    if (c.text.ends_with("…")) {
      const std::string start = c.text.substr(0, c.text.size() - std::string("…").size());
      EXPECT_TRUE(result.error().starts_with(start)) << result.error();
      EXPECT_GT(result.error().size(), start.size());
    } else {
      EXPECT_EQ(result.error(), c.text);
    }
  }
  std::error_code ec;
  // No failure may leave a summary file behind; the transcript itself may be in the folder.
  for (const auto& e : fs::directory_iterator(output(), ec))
    EXPECT_FALSE(storage::is_numbered_summary_file_name(e.path().filename().string()));
}

TEST_F(SummarizeTest, NothingIsSentForABlankUnreadableOrOutsideTranscript) {
  // The backend would answer with success, so an error below must come from the checks made before
  // sending.
  answer_summary("x");
  write_all(data() / "settings.json", R"({"slack_webhook_url":"https://hooks.invalid/T/B/x"})");
  write_all(dir_.path() / "elsewhere.txt", "SPEAKER_00: a");
  fs::create_directories(output() / "a-folder");
  const std::string empty(kEmptyTranscriptText);
  const std::string outside(storage::kOutsideDataDirText);
  // A missing file and a folder inside the output folder get the empty-transcript text. Paths
  // outside it get the other text even when the file exists. The path with ".." begins with the
  // output folder's name but leads to settings.json one level up, so comparing the start of the
  // string would not be enough.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {transcript(" \n\t\r\n　\n").string(), empty},
      {transcript("").string(), empty},
      {transcript("\xff\xfe SPEAKER_00").string(), empty},
      {(output() / "missing.txt").string(), empty},
      {(output() / "a-folder").string(), empty},
      {(data() / "settings.json").string(), outside},
      {(dir_.path() / "elsewhere.txt").string(), outside},
      {(output() / ".." / "settings.json").string(), outside},
      {"/etc/hostname", outside},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    const auto result = summarize_transcript(path, "", "", backend_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), text);
  }
  // Counted once after the loop, which covers every path above.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(SummarizeTest, UnreachableOrRefusedBackendKeepsTheNamesInTheFile) {
  ClosedPort closed;
  struct Case {
    std::string name;
    std::string backend_url;
    std::string start;
  };
  // The two starts differ: a failed connection names the backend connection, while an address
  // refused for not being https has only the general text.
  const std::vector<Case> cases = {
      {"closed port", closed.origin(), "議事録の生成に失敗しました (バックエンド接続): "},
      {"not https", "http://127.0.0.1:1", "議事録の生成に失敗しました: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round, so each case runs with its own backend address.
    ScopedEnv url("TESMERA_BACKEND_URL", c.backend_url);
    const fs::path path = transcript("SPEAKER_00: a");
    const auto result = summarize(path, R"({"SPEAKER_00":"佐藤"})");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.start)) << result.error();
    EXPECT_GT(result.error().size(), c.start.size());
    // The names are written before the request goes out, so they stay in the file although no
    // summary was made.
    EXPECT_EQ(read_all(path), "佐藤: a");
  }
}

TEST_F(SummarizeTest, SummaryFilesNeverReplaceEachOther) {
  const fs::path path = transcript("SPEAKER_00: a");
  // The middle answer is empty on purpose: an empty summary is still a success and gets its own,
  // empty file.
  const std::vector<std::string> minutes = {"## 一回目", "", "## 三回目"};
  std::vector<std::string> names;
  for (const std::string& m : minutes) {
    answer_summary(m);
    const auto result = summarize(path, "");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->summary, m);
    EXPECT_EQ(read_all(result->summary_path), m);
    EXPECT_EQ(fs::path(result->summary_path).parent_path(), output());
    // Collected here and compared after the loop, because the numbering shows only across the
    // three runs.
    names.push_back(fs::path(result->summary_path).filename().string());
  }
  // The manual clock stands still at 2026-01-01T00:00:00Z, 09:00 in the fixed zone.
  EXPECT_EQ(names, (std::vector<std::string>{"summary_20260101_090000.txt",
                                             "summary_20260101_090000_2.txt",
                                             "summary_20260101_090000_3.txt"}));
  // The names with _2 and _3 must be recognised as summary files just like the plain one.
  for (const auto& n : names)
    EXPECT_TRUE(storage::is_numbered_summary_file_name(n)) << n;

  // 61 seconds turn 09:00:00 into 09:01:01. That second has no file yet, so the name carries no
  // number.
  clock_.advance(std::chrono::seconds(61));
  answer_summary("次");
  const auto later = summarize(path, "");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(fs::path(later->summary_path).filename(), "summary_20260101_090101.txt");
}

TEST_F(SummarizeTest, SummaryGoesBesideTheTranscriptInASubfolder) {
  answer_summary("m");
  // The summary's folder must follow the transcript's path; a summary placed in the output root
  // would pass the other tests but not this one.
  const fs::path path = transcript("SPEAKER_00: a", "sub/transcript_2.txt");
  const auto result = summarize(path, "");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(fs::path(result->summary_path), output() / "sub" / "summary_20260101_090000.txt");
}

} // namespace
} // namespace tesmera::processing::testing
