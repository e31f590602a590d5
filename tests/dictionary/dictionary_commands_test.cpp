// The dictionary commands as the page and a developer call them: through tesmera-cmd.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary_fixture.hpp"

namespace tesmera::speakers::testing {
namespace {

// Runs the dictionary commands as separate processes and checks the exit code, the text on
// standard output and the bytes left on disk. A test plants the dictionary or the deletions file
// in whatever state it needs, and later runs see the effect of earlier ones through those files.
// Answers are compact JSON with a newline, while a failed command exits with 1 and prints a bare
// sentence on standard output too. Files are compared byte for byte where layout or non-rewriting
// matters, and as parsed JSON elsewhere.
constexpr const char* kLoadFailed = "データの読み込みに失敗しました。\n";
constexpr const char* kSaveFailed = "データの保存に失敗しました。\n";

TEST_F(DictionaryTest, NoFileIsAnEmptyDictionaryAndTheFirstUpdateCreatesIt) {
  EXPECT_EQ(cmd("load_dictionary").out, "{\"people\":{},\"terms\":{}}\n");
  // Asked after the load, so it also shows that reading a missing dictionary does not create the
  // file.
  EXPECT_EQ(cmd("dictionary_file_exists").out, "false\n");

  const auto update = cmd("update_dictionary", R"({"wrong":"山下","correct":"山田"})");
  EXPECT_EQ(update.exit_code, 0) << update.out << update.err;
  EXPECT_EQ(update.out, "{\"people\":{\"山下\":\"山田\"},\"terms\":{}}\n");
  EXPECT_EQ(cmd("dictionary_file_exists").out, "true\n");
  // Pretty, two spaces, people before terms.
  EXPECT_EQ(read_bytes(dictionary()), "{\n  \"people\": {\n    \"山下\": \"山田\"\n  },\n"
                                      "  \"terms\": {}\n}");
}

TEST_F(DictionaryTest, AFileTheReaderRefusesFailsEveryChangeAndStaysAsItWas) {
  // Refused in turn: no "terms" object, a number as a term's value, and a key holding the byte
  // 0xFF, which is not valid UTF-8.
  for (const std::string bytes : {R"({"people":{}})", R"({"people":{},"terms":{"a":1}})",
                                  "{\"people\":{},\"terms\":{\"\xff\":\"a\"}}"}) {
    SCOPED_TRACE(bytes);
    write_bytes(dictionary(), bytes);
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"load_dictionary", ""},
             {"update_dictionary", R"({"wrong":"a","correct":"b"})"},
             {"update_dictionary_term", R"({"wrong":"会義","correct":"会議"})"}}) {
      const auto run = cmd(name, args);
      EXPECT_EQ(run.exit_code, 1) << name;
      EXPECT_EQ(run.out, kLoadFailed) << name;
    }
    // Checked after all three commands, so a rewrite by any of them shows. A change that started
    // from an empty dictionary instead would wipe out entries that could still be repaired by
    // hand.
    EXPECT_EQ(read_bytes(dictionary()), bytes);
  }
}

TEST_F(DictionaryTest, UpdateDictionaryStoresPeopleButNeverSpeakerLabels) {
  write_bytes(dictionary(), R"({"people":{"山下":"山本"},"terms":{"会義":"会議"}})");
  // The label is recognised despite the spaces around it. The command does not fail on it: it
  // answers with the dictionary unchanged.
  const auto label = cmd("update_dictionary", R"({"wrong":" SPEAKER_03 ","correct":"佐藤"})");
  EXPECT_EQ(label.out, "{\"people\":{\"山下\":\"山本\"},\"terms\":{\"会義\":\"会議\"}}\n");
  // Nothing changed, yet the file was rewritten (in its pretty form).
  EXPECT_EQ(read_bytes(dictionary()).substr(0, 2), "{\n");

  // The key is already there, so its value is replaced rather than a second entry added, and the
  // terms stay as they were.
  const auto replaced = cmd("update_dictionary", R"({"wrong":"山下","correct":"山田"})");
  EXPECT_EQ(replaced.out, "{\"people\":{\"山下\":\"山田\"},\"terms\":{\"会義\":\"会議\"}}\n");
}

TEST_F(DictionaryTest, UpdateDictionaryTermChecksThePairFirst) {
  const auto stored = cmd("update_dictionary_term", R"({"wrong":"会義 ","correct":"会議"})");
  EXPECT_EQ(stored.exit_code, 0) << stored.out;
  EXPECT_EQ(stored.out, "{\"people\":{},\"terms\":{\"会義 \":\"会議\"}}\n"); // key kept as given

  const std::string before = read_bytes(dictionary());
  // Replacing 会議 inside the already correct 定例会議 would give 定例定例会議, so the pair is refused and the
  // file must not be touched.
  const auto refused = cmd("update_dictionary_term", R"({"wrong":"会議","correct":"定例会議"})");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "「定例会議」の中に「会議」が含まれているため、登録すると正しい表記まで"
                         "書き換わってしまいます。\n");
  EXPECT_EQ(read_bytes(dictionary()), before);

  // A check answers in JSON: null for a usable pair, otherwise the reason as a quoted string. The
  // update above prints its reason bare instead.
  EXPECT_EQ(cmd("check_dictionary_term", R"({"wrong":"たなか","correct":"田中"})").out, "null\n");
  EXPECT_EQ(cmd("check_dictionary_term", R"({"wrong":"2024年","correct":"令和六年"})").out,
            "\"数字を含む語は登録できません (数字の書き換えは行いません)。\"\n");
}

TEST_F(DictionaryTest, ADeletedKeySavedAgainLeavesEveryAccountsRecords) {
  write_bytes(deletions(), R"({"V":{"people":["佐藤"],"terms":["会義","x"]}})");
  // The saved dictionary no longer holds 会義, and the deletion is recorded under U alone. V's lists
  // stay whole because this save adds no key back.
  const auto deleted =
      cmd("save_dictionary_with_deletions", R"({"dictionary":{"people":{},"terms":{}},"uid":"U",)"
                                            R"("people":[],"terms":["会義"]})");
  EXPECT_EQ(deleted.exit_code, 0) << deleted.out;
  EXPECT_EQ(json_file(deletions()), json::Value::parse(R"({"U":{"people":[],"terms":["会義"]},
      "V":{"people":["佐藤"],"terms":["会義","x"]}})"));
  EXPECT_EQ(cmd("load_dictionary_deletions", R"({"uid":"U"})").out,
            "{\"people\":[],\"terms\":[\"会義\"]}\n");

  // An empty uid records nothing but still clears re-added keys; a term key leaves only the
  // terms lists, and U, left with two empty lists, leaves the file.
  const auto readded = cmd("save_dictionary_with_deletions",
                           R"({"dictionary":{"people":{},"terms":{"会義":"会議","佐藤":"x"}},)"
                           R"("uid":"","people":["a"],"terms":["b"]})");
  EXPECT_EQ(readded.exit_code, 0) << readded.out;
  // The saved dictionary has 会義 and 佐藤 as terms, so 会義 leaves V's terms and x remains. V's people
  // list keeps 佐藤, since only a people key would clear it there. The "a" and "b" sent with the
  // empty uid appear nowhere.
  EXPECT_EQ(json_file(deletions()),
            json::Value::parse(R"({"V":{"people":["佐藤"],"terms":["x"]}})"));
  EXPECT_EQ(json_file(dictionary()),
            json::Value::parse(R"({"people":{},"terms":{"会義":"会議","佐藤":"x"}})"));
  EXPECT_EQ(cmd("load_dictionary_deletions", R"({"uid":"U"})").out,
            "{\"people\":[],\"terms\":[]}\n");
}

TEST_F(DictionaryTest, RecordingNothingWritesNothing) {
  // Two ways of having nothing to record: keys without an account, and an account without keys.
  // Both succeed, and neither may create the file.
  for (const std::string args :
       {R"({"uid":"","people":["a"],"terms":["b"]})", R"({"uid":"U","people":[],"terms":[]})"}) {
    const auto run = cmd("record_dictionary_deletions", args);
    EXPECT_EQ(run.exit_code, 0) << args;
    EXPECT_EQ(run.out, "null\n");
    EXPECT_FALSE(fs::exists(deletions())) << args;
  }
  EXPECT_EQ(cmd("load_dictionary_deletions", R"({"uid":""})").out,
            "{\"people\":[],\"terms\":[]}\n");
}

TEST_F(DictionaryTest, ClearingAlsoCleansTheEmptyUidAndAlwaysRewrites) {
  write_bytes(deletions(), R"({"U":{"people":["a"],"terms":["t","u"]},"":{"terms":["t"]},)"
                           R"("W":{"people":["a"]}})");
  // Here only U and the empty uid are cleaned, so W keeps its "a" although U's is removed; a save
  // that adds a key back strips it from every account. The empty uid's entry loses its one term
  // and is dropped.
  const auto cleared =
      cmd("clear_dictionary_deletions", R"({"uid":"U","people":["a"],"terms":["t"]})");
  EXPECT_EQ(cleared.exit_code, 0) << cleared.out;
  EXPECT_EQ(json_file(deletions()), json::Value::parse(R"({"U":{"people":[],"terms":["u"]},
      "W":{"people":["a"],"terms":[]}})"));

  write_bytes(deletions(), R"({"W":{"people":["a"]}})");
  EXPECT_EQ(cmd("clear_dictionary_deletions", R"({"uid":"U","people":["z"],"terms":[]})").out,
            "null\n");
  // U has no entry and "z" matches nothing, yet the file is written again: it turns pretty and W
  // gains the list it lacked.
  EXPECT_EQ(read_bytes(deletions()),
            "{\n  \"W\": {\n    \"people\": [\n      \"a\"\n    ],\n    \"terms\": []\n  }\n}");
}

TEST_F(DictionaryTest, ACorruptDeletionsFileCountsAsEmptyAndIsMovedAsideOnTheNextWrite) {
  // This is well-formed JSON, but a string stands where a list belongs, and the wrong shape alone
  // makes the whole file count as corrupt.
  const std::string corrupt = R"({"U":{"people":"a"}})";
  write_bytes(deletions(), corrupt);
  EXPECT_EQ(cmd("load_dictionary_deletions", R"({"uid":"U"})").out,
            "{\"people\":[],\"terms\":[]}\n");
  // Reading must leave the corrupt file under its own name; only a write may move it.
  EXPECT_EQ(read_bytes(deletions()), corrupt);

  const auto run = cmd("record_dictionary_deletions", R"({"uid":"V","people":["b"],"terms":[]})");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The new file starts from empty records, so nothing of U's damaged entry is carried over. The
  // old bytes survive only in the file moved aside.
  EXPECT_EQ(json_file(deletions()), json::Value::parse(R"({"V":{"people":["b"],"terms":[]}})"));
  const auto aside =
      storage::testing::files_with_prefix(data_, "dictionary_deletions.json.corrupt_");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_bytes(aside[0]), corrupt);
}

TEST_F(DictionaryTest, AFailedDictionaryWriteTakesBackTheDeletionRecords) {
  struct Case {
    const char* name;
    std::optional<std::string> deletions; // nullopt: no file
  };
  const Case cases[] = {
      {"no file", std::nullopt},
      {"earlier records", R"({"U":{"people":[],"terms":["old"]}})"},
      {"corrupt file", "{not json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    if (c.deletions)
      write_bytes(deletions(), *c.deletions);
    // A folder at this path makes the dictionary write fail while the deletions file beside it in
    // the data folder remains writable, which is the half-done state the command has to undo.
    fs::create_directories(dictionary()); // a folder where the file belongs

    const auto run =
        cmd("save_dictionary_with_deletions", R"({"dictionary":{"people":{},"terms":{}},"uid":"U",)"
                                              R"("people":["p"],"terms":["new"]})");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, kSaveFailed);
    // The deletions file must end as it began: absent if it was absent, otherwise with the same
    // bytes. That includes the corrupt one, which has to be back under its own name and not left
    // moved aside.
    if (c.deletions)
      EXPECT_EQ(read_bytes(deletions()), *c.deletions);
    else
      EXPECT_FALSE(fs::exists(deletions()));
  }
  // The same failure through the other writers.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"save_dictionary", R"({"dictionary":{"people":{},"terms":{}}})"},
           {"update_dictionary", R"({"wrong":"a","correct":"b"})"}}) {
    // The folder left by the last case above still stands in the dictionary's place, so these runs
    // fail on it as well.
    const auto run = cmd(name, args);
    EXPECT_EQ(run.exit_code, 1) << name;
    // An update has to read the present dictionary before changing it, and the folder already
    // fails that read, hence the load sentence.
    EXPECT_EQ(run.out, name == "update_dictionary" ? kLoadFailed : kSaveFailed) << name;
  }
}

} // namespace
} // namespace tesmera::speakers::testing
