// Teaching the profiles after naming and forgetting a voice: the message lines, the guards,
// the trim, damaged files and the voiceprint lock.
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.hpp"
#include "platform/diagnostics.hpp"
#include "profiles_fixture.hpp"
#include "speakers/profile_update.hpp"
#include "speakers/speaker_profiles.hpp"
#include "speakers/voiceprint_lock.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::speakers::testing {
namespace {

using namespace std::chrono_literals;
using tesmera::testing::ScopedEnv;

// Checks how a save teaches profiles from a label-to-name map and an embeddings file, and how a
// voice is forgotten again. Most tests write a profile file, run the save through the fixture's
// helper, and compare both the diagnostic lines and the stored JSON. The fixture fixes the time
// zone, the thresholds and the clock, so dates, cosines and lock deadlines do not depend on the
// machine. The later tests hold the lock against both operations, save from eight threads at once
// and repeat the basic path through the command line.
constexpr const char* kSaveFailed = "話者プロファイルの保存に失敗しました。";
// Starts each diagnostic line expected from a save. Forgetting a voice has a tag of its own.
const std::string kTag = "[save_speaker_profiles] ";

// Turns numbers into JSON text, so that computed vectors can be spliced into the embeddings and
// profile strings below.
std::string vec(const std::vector<double>& v) {
  return json::write(json::Value(v), json::Style::Compact);
}

class ProfileUpdateTest : public ProfilesTest {
protected:
  // Writes the embeddings file into the output folder and answers its path.
  std::string embeddings(const std::string& text, const std::string& name = "emb.json") {
    // The file has to lie in the output folder, because a save treats a path outside it as having
    // no embeddings.
    write_bytes(output() / name, text);
    return (output() / name).string();
  }

  // Runs the save and answers the diagnostic lines it gave.
  std::vector<std::string> save(const std::string& map, const std::string& path,
                                bool expect_ok = true) {
    // Made anew for each call and before the save runs, so the answer holds the lines of this one
    // save.
    platform::CapturedDiagnostics captured;
    const auto result = save_speaker_profiles(map, path, clock_);
    EXPECT_EQ(result.has_value(), expect_ok) << (result ? "" : result.error());
    if (!result) {
      // Whatever went wrong, the caller gets this one text. The actual cause is found only in the
      // diagnostic lines.
      EXPECT_EQ(result.error(), kSaveFailed);
    }
    return captured.lines();
  }

  // The closing line of a save that went through. The number counts the people named in the map,
  // not those stored: it stays 2 when one of two is refused as a duplicate.
  std::string summary(int entries) const {
    return kTag + "声紋プロファイル更新: " + std::to_string(entries) + " 人 → " +
           profiles().string();
  }

  void SetUp() override {
    ProfilesTest::SetUp();
    // 20:00 UTC is 05:00 the next day in the fixture's zone, which is why the tests expect
    // updated_at to be 2026-03-02.
    clock_.set_wall(std::chrono::sys_days(std::chrono::year{2026} / 3 / 1) + 20h); // 3-02 JST
  }

  ScopedEnv tz_{"TZ", "JST-9"};
  // Unsetting the three variables gives each test the defaults: guard 0.35, duplicate 0.98 and the
  // duplicate guard on. A value set in the developer's shell would otherwise change the results.
  // Tests that need another value set it locally.
  ScopedEnv guard_{"TESMERA_PROFILE_GUARD_THRESHOLD", std::nullopt};
  ScopedEnv dup_{"TESMERA_PROFILE_DUP_THRESHOLD", std::nullopt};
  ScopedEnv dup_guard_{"TESMERA_PROFILE_DUP_GUARD", std::nullopt};
  platform::ManualClock clock_;
};

TEST_F(ProfileUpdateTest, NothingToStoreStillRewritesOrSkipsAsTold) {
  // Deliberately not in the two-space form that a save writes, so a rewrite shows in the bytes
  // even when the content is equal.
  const std::string stored = R"({"田中": {"samples": [[1, 0]], "count": 1, "z": "keep"}})";
  struct Case {
    std::string map;
    std::string embeddings_path; // "" = an embeddings file without SPEAKER_00
    bool rewritten;
  };
  const std::string outside = (root_ / "outside.json").string();
  // This holds a usable SPEAKER_00. If the save read it, 山田 would appear in the profiles and the
  // comparison with the stored content would fail.
  write_bytes(outside, R"({"SPEAKER_00": [1, 0]})");
  const std::vector<Case> cases = {
      {R"({"SPEAKER_00": "山田"})", "", true},
      // A file outside the output folder is not read: no embeddings.
      {R"({"SPEAKER_00": "山田"})", outside, true},
      {R"({"SPEAKER_00": "山田"})", (output() / "missing.json").string(), true},
      {R"({"SPEAKER_00": 1, "SPEAKER_01": null})", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map + " " + c.embeddings_path);
    write_bytes(profiles(), stored);
    const auto before = fs::last_write_time(profiles());
    // Gives the file system time to show a different modification time, so that an unwanted
    // rewrite cannot hide behind an equal one.
    std::this_thread::sleep_for(10ms);
    const auto path =
        c.embeddings_path.empty() ? embeddings(R"({"SPEAKER_01": [1, 0]})") : c.embeddings_path;
    const auto lines = save(c.map, path);
    if (c.rewritten) {
      EXPECT_EQ(lines, std::vector<std::string>{summary(1)});
      EXPECT_EQ(profiles_json(), *json::parse(stored));
      EXPECT_NE(read_bytes(profiles()), stored); // written in the file's own form
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{kTag + "話者マッピングが空のためスキップ"});
      EXPECT_EQ(read_bytes(profiles()), stored);
      EXPECT_EQ(fs::last_write_time(profiles()), before);
    }
  }
}

TEST_F(ProfileUpdateTest, NewPersonAndSamplesOfAnotherLength) {
  write_bytes(profiles(), R"({"鈴木": {"samples": [[1, 0, 0]], "count": 4, "x": 1}})");
  // The new sample for 鈴木 has two numbers and the stored one three. They cannot be compared, so no
  // guard applies and the sample is added beside the old one. The other name is trimmed before it
  // becomes a key.
  const auto lines = save(R"({"SPEAKER_00": " 山田\u3000", "SPEAKER_01": "鈴木"})",
                          embeddings(R"({"SPEAKER_00": [1e2, 0.50], "SPEAKER_01": [0, 1]})"));
  EXPECT_EQ(lines, std::vector<std::string>{summary(2)});
  EXPECT_EQ(profiles_json(), *json::parse(R"({
    "山田": {"samples": [[100, 0.5]], "count": 1, "updated_at": "2026-03-02"},
    "鈴木": {"samples": [[1, 0, 0], [0, 1]], "count": 5, "updated_at": "2026-03-02", "x": 1}})"));
  // The stored numbers keep the embeddings file's own text.
  EXPECT_NE(read_bytes(profiles()).find("        1e2,\n        0.50\n      ]"), std::string::npos)
      << read_bytes(profiles());
}

TEST_F(ProfileUpdateTest, GuardAtItsBoundary) {
  // Makes [0.349, y] a vector of length 1, so its cosine with [1, 0] is 0.349, just under the
  // default of 0.35.
  const double y = std::sqrt(1 - 0.349 * 0.349);
  struct Case {
    std::optional<std::string> threshold;
    std::vector<double> stored, fresh;
    std::string line; // "" = stored
  };
  const std::vector<Case> cases = {
      {"0.96", {3, 4}, {4, 3}, ""},
      {"0.961",
       {3, 4},
       {4, 3},
       "  保存スキップ: 山田 (SPEAKER_00) の声紋が既存プロファイルと大きく不一致 (cos=0.960 < "
       "0.961) — 別人の声が混ざったクラスタの可能性"},
      {std::nullopt,
       {1, 0},
       {0.349, y},
       "  保存スキップ: 山田 (SPEAKER_00) の声紋が既存プロファイルと大きく不一致 (cos=0.349 < "
       "0.35) — 別人の声が混ざったクラスタの可能性"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold.value_or("default"));
    const ScopedEnv guard("TESMERA_PROFILE_GUARD_THRESHOLD", c.threshold);
    const std::string stored = R"({"山田": {"samples": [)" + vec(c.stored) + R"(], "count": 1}})";
    write_bytes(profiles(), stored);
    const auto lines =
        save(R"({"SPEAKER_00": "山田"})", embeddings(R"({"SPEAKER_00": )" + vec(c.fresh) + "}"));
    const auto samples = profiles_json()["山田"]["samples"];
    if (c.line.empty()) {
      EXPECT_EQ(lines, std::vector<std::string>{summary(1)});
      EXPECT_EQ(samples.size(), 2u);
    } else {
      // A refused sample does not fail the save: the warning comes first and the summary still
      // follows.
      EXPECT_EQ(lines, (std::vector<std::string>{kTag + c.line, summary(1)}));
      EXPECT_EQ(samples.size(), 1u);
    }
  }
}

TEST_F(ProfileUpdateTest, TrimKeepsTheFiveClosestToTheMeanOrTheLastFive) {
  // A cosine cannot exceed 1, so 1.5 is out of reach. With the default, these nearly parallel
  // vectors would be refused as duplicates before any trim.
  const ScopedEnv dup("TESMERA_PROFILE_DUP_THRESHOLD", "1.5"); // no duplicates here
  // Ones with one element raised: the larger the raise, the farther from the mean.
  auto sample = [](std::size_t n, std::size_t at, double raise) {
    std::vector<double> v(n, 1.0);
    v[at] += raise;
    return v;
  };
  // The raises are out of order, so a result sorted by closeness differs from the file order.
  const std::vector<double> raises = {5, 1, 4, 2, 3};
  json::Value stored = json::Value::array();
  for (std::size_t i = 0; i < raises.size(); ++i)
    stored.push_back(sample(192, i, raises[i]));
  const std::string file =
      json::write(json::Value{{"山田", {{"samples", stored}, {"count", 5}}}}, json::Style::Compact);

  write_bytes(profiles(), file);
  save(R"({"SPEAKER_00": "山田"})",
       embeddings(R"({"SPEAKER_00": )" + vec(sample(192, 5, 0.5)) + "}"));
  auto profile = profiles_json()["山田"];
  // The count covers each sample ever taught, 5 + 1, while only five are kept.
  EXPECT_EQ(profile["count"], 6);
  // The sample raised by 5 is dropped as the farthest from the mean. The rest are stored from
  // closest to farthest, with raises 0.5, 1, 2, 3 and 4.
  EXPECT_EQ(profile["samples"],
            (json::Value{sample(192, 5, 0.5), sample(192, 1, 1), sample(192, 3, 2),
                         sample(192, 4, 3), sample(192, 2, 4)}));

  // Starts again from the same five samples, as the first save has reordered the file.
  write_bytes(profiles(), file);
  save(R"({"SPEAKER_00": "山田"})",
       embeddings(R"({"SPEAKER_00": )" + vec(sample(256, 0, 1)) + "}"));
  profile = profiles_json()["山田"];
  EXPECT_EQ(profile["count"], 6);
  // With a sample of 256 numbers among those of 192, the last five stay in their file order and
  // only the oldest goes.
  EXPECT_EQ(profile["samples"],
            (json::Value{stored[1], stored[2], stored[3], stored[4], sample(256, 0, 1)}));
}

TEST_F(ProfileUpdateTest, TrimSortsOverflowedScoresLast) {
  // Squares of 1e200 overflow: that sample's score is NaN and it is the one dropped.
  std::vector<json::Value> samples;
  for (int i = 0; i < 5; ++i)
    samples.push_back(json::Value{1.0, 1.0 + i * 0.01});
  // Placed at index 2 so that simply keeping the last five would retain it and fail the test.
  samples.insert(samples.begin() + 2, json::Value{1e200, 1e200});
  const auto kept = trim_profile_samples(samples);
  ASSERT_EQ(kept.size(), 5u);
  for (const auto& s : kept)
    EXPECT_NE(s[0], 1e200);
}

TEST_F(ProfileUpdateTest, SameVoiceNamedTwiceKeepsTheOneWrittenFirst) {
  // Gives the second voice a cosine of 0.99 with the first, above the duplicate threshold of 0.98.
  const double y = std::sqrt(1 - 0.99 * 0.99);
  const std::string emb = R"({"SPEAKER_00": [1, 0], "SPEAKER_01": )" + vec({0.99, y}) + "}";
  struct Case {
    std::string map, stored, skipped, label;
  };
  // The two maps differ only in the order of their entries. The one written first wins, even when
  // its label sorts later, so the map must be read in text order and not by sorted key.
  const std::vector<Case> cases = {
      {R"({"SPEAKER_00": "佐藤", "SPEAKER_01": "鈴木"})", "佐藤", "鈴木", "SPEAKER_01"},
      {R"({"SPEAKER_01": "鈴木", "SPEAKER_00": "佐藤"})", "鈴木", "佐藤", "SPEAKER_00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    // Without this the second case would find the voice stored by the first and take the path for
    // a voice known under another name.
    fs::remove(profiles());
    const auto lines = save(c.map, embeddings(emb));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         kTag + "  保存スキップ: 「" + c.skipped + "」(" + c.label +
                             ") の声は、同じ会議で「" + c.stored +
                             "」として保存した声と同一です (cos=0.990)。話者分離が同じ声を2人に割"
                             "った可能性があるため、後の方は登録しませんでした。",
                         summary(2)}));
    const auto file = profiles_json();
    EXPECT_TRUE(file.contains(c.stored));
    EXPECT_FALSE(file.contains(c.skipped));
  }
}

TEST_F(ProfileUpdateTest, VoiceStoredUnderAnotherNameMoves) {
  const std::string stored =
      R"({"田中": {"samples": [[1, 0]], "count": 3, "pyannote_voiceprint": {"data": "v"}},)"
      R"( "佐藤": {"samples": [[1, 0], [0, 1]], "count": 2}})";
  const std::string moved_line =
      "  声紋の付け替え: 「山田」として登録した声は、これまで「{W}」として登録"
      "されていたものとほぼ同じでした (cos=1.000)。新しい命名を優先し、「{W}"
      "」側の重複サンプル 1 件を外して「山田」に付け替えました{E}意図と違う場合は"
      " 設定 > 登録済みの話者 で確認してください。";
  auto line = [&](const std::string& w, const std::string& ending) {
    std::string text = moved_line;
    // Fills in the name wherever {W} stands. The loop ends because no name used here contains the
    // marker itself.
    for (std::size_t at; (at = text.find("{W}")) != std::string::npos;)
      text.replace(at, 3, w);
    return kTag + text.replace(text.find("{E}"), 3, ending);
  };

  // Both hold the voice: the first in name order wins on equal cosines; the ending tells
  // whether it lost its last sample.
  write_bytes(profiles(), stored);
  // [2, 0] points the same way as the stored [1, 0], so the cosine is 1, yet its numbers tell the
  // new sample from the old one.
  auto lines = save(R"({"SPEAKER_00": "山田"})", embeddings(R"({"SPEAKER_00": [2, 0]})"));
  EXPECT_EQ(lines, (std::vector<std::string>{line("佐藤", "。"), summary(1)}));
  auto file = profiles_json();
  // Only the matching sample is taken away, and the count drops by one with it. 田中 holds the same
  // voice but is left alone, as one save moves it from a single profile.
  EXPECT_EQ(file["佐藤"], *json::parse(R"({"samples": [[0, 1]], "count": 1})"));
  EXPECT_EQ(file["田中"], (*json::parse(stored))["田中"]);
  EXPECT_EQ(file["山田"]["samples"], *json::parse("[[2, 0]]"));

  // Left without samples: deleted, voiceprint and all.
  write_bytes(profiles(), R"({"田中": {"samples": [[1, 0]], "count": 3,)"
                          R"( "pyannote_voiceprint": {"data": "v"}}})");
  lines = save(R"({"SPEAKER_00": "山田"})", embeddings(R"({"SPEAKER_00": [2, 0]})"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       line("田中", "(「田中」はサンプルが無くなったため削除)。"), summary(1)}));
  EXPECT_EQ(profiles_json(), *json::parse(R"({"山田": {"samples": [[2, 0]], "count": 1,)"
                                          R"( "updated_at": "2026-03-02"}})"));

  // With the duplicate guard off both keep the voice.
  const ScopedEnv off("TESMERA_PROFILE_DUP_GUARD", "off");
  write_bytes(profiles(), stored);
  lines = save(R"({"SPEAKER_00": "山田"})", embeddings(R"({"SPEAKER_00": [2, 0]})"));
  EXPECT_EQ(lines, std::vector<std::string>{summary(1)});
  file = profiles_json();
  EXPECT_EQ(file["田中"]["samples"], *json::parse("[[1, 0]]"));
  EXPECT_EQ(file["山田"]["samples"], *json::parse("[[2, 0]]"));
}

TEST_F(ProfileUpdateTest, OwnVoiceIsNotAddedTwice) {
  const std::string stored = R"({"山田": {"samples": [[1, 0], [0, 1]], "count": 2}})";
  write_bytes(profiles(), stored);
  // [0, 5] matches the second stored sample with a cosine of 1. Against the mean [0.5, 0.5] it
  // would be only 0.707, so the samples must be compared one by one.
  const auto lines = save(R"({"SPEAKER_00": "山田"})", embeddings(R"({"SPEAKER_00": [0, 5]})"));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                kTag + "  保存スキップ: 「山田」の声は、すでに登録済みのものとほぼ同じでした "
                       "(cos=1.000)。同じ声を重ねて登録しても精度は上がらないため、今回は追加"
                       "していません (登録済みの声紋はそのまま使われます)。",
                summary(1)}));
  // Neither count nor updated_at changes when nothing is added.
  EXPECT_EQ(profiles_json(), *json::parse(stored));
}

TEST_F(ProfileUpdateTest, BadInputFailsAndWritesNothing) {
  struct Case {
    std::string map, embeddings, warning_start;
  };
  const std::vector<Case> cases = {
      {"{", R"({"SPEAKER_00": [1, 0]})", "speaker-map パースエラー: "},
      {"[]", R"({"SPEAKER_00": [1, 0]})", "speaker-map がオブジェクトではありません"},
      {R"({"SPEAKER_00": "山田"})", "{", "embeddings 読み込みエラー: "},
      // A damaged profile file is never replaced.
      {R"({"SPEAKER_00": "山田"})", R"({"SPEAKER_00": [1, 0]})", kSaveFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map + " " + c.embeddings);
    // Only the last case gets a cut-off profile file. The others get a valid one, so that their
    // failure comes from the map or the embeddings.
    const std::string stored = c.warning_start == kSaveFailed ? R"({"田中": {"samples": [)"
                                                              : R"({"田中": {"samples": []}})";
    write_bytes(profiles(), stored);
    const auto lines = save(c.map, embeddings(c.embeddings), false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(kTag + c.warning_start)) << lines[0];
    // A start that ends in a colon must be followed by the parser's own detail, so the line has to
    // be longer than the start.
    if (c.warning_start.ends_with(": ")) {
      EXPECT_GT(lines[0].size(), (kTag + c.warning_start).size());
    }
    EXPECT_EQ(read_bytes(profiles()), stored);
  }
}

TEST_F(ProfileUpdateTest, ForgettingAVoice) {
  const std::string stored =
      R"({"田中": {"samples": [[1, 0]], "count": 2, "pyannote_voiceprint": {"data": "v"}},)"
      R"( "佐藤": {"samples": [[2, 0], [0, 1]], "count": 2}, "鈴木": {"samples": [[3, 0]]},)"
      R"( "高橋": 7})";
  const auto emb = embeddings(R"({"SPEAKER_00": {"embedding": [1, 0]}, "SPEAKER_01": [1, 1],)"
                              R"( "SPEAKER_02": [1, "x"]})");
  struct Case {
    std::string speaker;
    std::vector<std::string> changed;
  };
  // SPEAKER_01 reaches only 0.707 with the stored voices, SPEAKER_02 is not a valid vector and
  // SPEAKER_09 is absent. All three succeed with no names. SPEAKER_00 must stay last, because the
  // file it leaves is checked after the loop. Its names come sorted, not in file order.
  const std::vector<Case> cases = {{"SPEAKER_01", {}},
                                   {"SPEAKER_02", {}},
                                   {"SPEAKER_09", {}},
                                   {"SPEAKER_00", {"佐藤", "田中", "鈴木"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speaker);
    write_bytes(profiles(), stored);
    const auto before = fs::last_write_time(profiles());
    std::this_thread::sleep_for(10ms);
    const auto changed = forget_speaker_voice(emb, c.speaker, clock_);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, c.changed);
    if (c.changed.empty()) {
      EXPECT_EQ(read_bytes(profiles()), stored);
      EXPECT_EQ(fs::last_write_time(profiles()), before);
    }
  }
  // The voiceprint keeps 田中; 鈴木 had nothing else.
  EXPECT_EQ(profiles_json(), *json::parse(R"({
    "田中": {"samples": [], "count": 1, "pyannote_voiceprint": {"data": "v"}},
    "佐藤": {"samples": [[0, 1]], "count": 1}, "高橋": 7})"));

  // Bad embeddings and a damaged profile file fail; neither is written.
  write_bytes(profiles(), stored);
  platform::CapturedDiagnostics captured;
  // Written under another name so that emb still points to good embeddings for the call after it.
  EXPECT_EQ(forget_speaker_voice(embeddings("{", "bad.json"), "SPEAKER_00", clock_).error(),
            kForgetVoiceFailedText);
  write_bytes(profiles(), "{\"田中\":");
  EXPECT_EQ(forget_speaker_voice(emb, "SPEAKER_00", clock_).error(), kForgetVoiceFailedText);
  EXPECT_EQ(read_bytes(profiles()), "{\"田中\":");
  const auto lines = captured.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[forget_speaker_voice] embeddings 読み込みエラー: "));
  EXPECT_EQ(lines[1], std::string("[forget_speaker_voice] ") + kSaveFailed);
}

TEST_F(ProfileUpdateTest, TheVoiceprintLock) {
  const auto emb = embeddings(R"({"SPEAKER_00": [1, 0]})");
  {
    // Empty arguments answer at once, even while the lock is held.
    auto held = take_voiceprint_lock(platform::system_clock(), 0ms);
    ASSERT_TRUE(held);
    // clock_ stands still here, so a call that waited for the lock would not reach its deadline.
    EXPECT_EQ(forget_speaker_voice(emb, "", clock_), std::vector<std::string>{});
    EXPECT_EQ(forget_speaker_voice("", "SPEAKER_00", clock_), std::vector<std::string>{});
  }
  {
    // A short hold delays the save.
    auto held = take_voiceprint_lock(platform::system_clock(), 0ms);
    const auto start = std::chrono::steady_clock::now();
    std::thread release([&] {
      std::this_thread::sleep_for(300ms);
      held.unlock();
    });
    // The manual clock does not move during this save, so only the release can end its wait, not
    // the deadline.
    EXPECT_EQ(save(R"({"SPEAKER_00": "山田"})", emb), std::vector<std::string>{summary(1)});
    release.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  }
  {
    // Held past the deadline: both give up and touch nothing.
    write_bytes(profiles(), "{}");
    auto held = take_voiceprint_lock(platform::system_clock(), 0ms);
    platform::CapturedDiagnostics captured;
    auto saving = std::async(std::launch::async, [&] {
      return save_speaker_profiles(R"({"SPEAKER_00": "山田"})", emb, clock_);
    });
    auto forgetting = std::async(std::launch::async,
                                 [&] { return forget_speaker_voice(emb, "SPEAKER_00", clock_); });
    // Both calls must have fixed their deadlines before the clock moves. Otherwise these would lie
    // later and the two steps below would not reach them.
    std::this_thread::sleep_for(100ms);
    // One millisecond short of 150 seconds the save must still be waiting. The next step reaches
    // the limit exactly.
    clock_.advance(149'999ms);
    EXPECT_EQ(saving.wait_for(200ms), std::future_status::timeout);
    clock_.advance(1ms);
    EXPECT_EQ(saving.get().error(), kSaveFailed);
    // Forgetting has a text of its own for a busy lock, while the save returns its general error
    // and gives the reason as a diagnostic line.
    EXPECT_EQ(forgetting.get().error(), kForgetVoiceBusyText);
    EXPECT_EQ(captured.lines(), std::vector<std::string>{
                                    kTag + "前の声の登録が終わらないため、今回の保存はしません"});
    EXPECT_EQ(read_bytes(profiles()), "{}");
  }
  // Eight people saved at once all arrive.
  const platform::CapturedDiagnostics quiet;
  std::vector<std::future<std::expected<void, std::string>>> saves;
  for (int i = 0; i < 8; ++i) {
    std::vector<double> v(8, 0.0);
    // Each person gets a different axis, so every cosine between two of them is 0 and the
    // duplicate guard does not step in.
    v[i] = 1.0;
    // One embeddings file per save, since the threads would otherwise read a file that the loop is
    // still rewriting.
    const auto path = embeddings(R"({"SPEAKER_00": )" + vec(v) + "}", "e" + std::to_string(i));
    saves.push_back(std::async(std::launch::async, [path, i] {
      return save_speaker_profiles(R"({"SPEAKER_00": "p)" + std::to_string(i) + "\"}", path);
    }));
  }
  for (auto& s : saves)
    EXPECT_TRUE(s.get());
  // Each save reads the whole file, adds one person and writes it back. Without the lock around
  // all of that, two saves could start from the same content and one person would be lost.
  EXPECT_EQ(profiles_json().size(), 8u);
}

TEST_F(ProfileUpdateTest, CommandsThroughTesmeraCmd) {
  const auto emb = embeddings(R"({"SPEAKER_00": [1, 0]})");
  // The map is passed as a string that itself holds JSON, so writing the arguments escapes it a
  // second time.
  const json::Value save_args{{"speakerMapJson", R"({"SPEAKER_00": "山田"})"},
                              {"embeddingsPath", emb}};
  auto run = cmd("save_speaker_profiles", json::write(save_args, json::Style::Compact));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The fallback "?" differs from null, so output that does not parse fails here instead of
  // passing by chance.
  EXPECT_EQ(json::parse(run.out).value_or(json::Value("?")), nullptr) << run.out;
  EXPECT_EQ(profiles_json()["山田"]["count"], 1);

  const json::Value forget_args{{"embeddingsPath", emb}, {"speakerId", "SPEAKER_00"}};
  run = cmd("forget_speaker_voice", json::write(forget_args, json::Style::Compact));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(run.out).value_or(json::Value()), json::Value{"山田"}) << run.out;
  // The only sample is gone and there is no voiceprint to keep the entry, so the person is removed
  // and an empty object stays.
  EXPECT_EQ(profiles_json(), json::Value::object());

  write_bytes(profiles(), "[");
  run = cmd("save_speaker_profiles", json::write(save_args, json::Style::Compact));
  EXPECT_NE(run.out + run.err, "");
  // Accepts the message on either stream, and the damaged file must again keep its bytes.
  EXPECT_NE((run.out + run.err).find(kSaveFailed), std::string::npos) << run.out << run.err;
  EXPECT_EQ(read_bytes(profiles()), "[");
}

} // namespace
} // namespace tesmera::speakers::testing
