// Writes a deterministic meetings.json for the JSON benchmark: meetings in the page's form,
// pretty-printed like the real file, with keys the record does not know and earlier states
// kept under previousVersion (some nesting another previousVersion).
//   json-bench-data OUT [COUNT]      COUNT defaults to 10000 (about 50 MB)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "json/json.hpp"

namespace {

using tesmera::json::Value;
using tesmera::json::detail::concat;

// Every value comes from the one generator in rng_, so a meeting depends on the seed and on all
// draws made before it. Adding, removing or moving a single draw changes everything generated
// after it.
class Maker {
public:
  explicit Maker(std::uint32_t seed) : rng_(seed) {}

  // Both ends are included, and lo must not exceed hi.
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // The draw is 1 to 100, so chance(30) holds for 1 to 30. It uses up one draw whether or not it
  // succeeds.
  bool chance(int percent) { return between(1, 100) <= percent; }
  // N is taken from the array's type, and the upper bound is N - 1 because between() includes it.
  template <class T, std::size_t N> const T& pick(const T (&items)[N]) {
    return items[static_cast<std::size_t>(between(0, static_cast<int>(N) - 1))];
  }

  std::string name() {
    static const char* const family[] = {"佐藤", "鈴木", "高橋", "田中", "伊藤",  "渡辺",
                                         "山本", "中村", "小林", "加藤", "Smith", "García"};
    static const char* const given[] = {"太郎", "花子", "健", "美咲", "翔", "由美", "Alex"};
    return concat(pick(family), " ", pick(given));
  }

  // Minutes in Markdown: headings, bullet points and Japanese sentences, roughly `bytes` long.
  std::string minutes(std::size_t bytes) {
    // Quotes, backslashes and multi-byte characters are mixed in so that the JSON text needs
    // escapes as well as plain UTF-8.
    static const char* const sentences[] = {
        "次回の定例までに見積もりを更新する。",
        "リリース日程は二週間後ろ倒しとし、顧客には金曜までに連絡する。",
        "テスト環境の不具合は原因調査中で、暫定対応として再起動手順を共有した。",
        "The design review moves to Thursday; \"draft v2\" is the baseline.",
        "予算の残額は 1,250,000 円で、追加の購入は来期に回す。",
        "議事録のテンプレートを改訂し、決定事項と宿題を分けて記載する。",
        "Path: C:\\Users\\share\\minutes\\2024 (backslashes kept).",
    };
    static const char* const headings[] = {"## 決定事項", "## 宿題", "## 議題", "## 共有"};
    // substr(3) cuts the "## " off a section heading, so "## 宿題" becomes the top heading "# 宿題".
    std::string out = concat("# ", std::string_view(pick(headings)).substr(3), "\n\n");
    // The length counts UTF-8 bytes, not characters, and is tested before each round, so the text
    // ends at or somewhat past `bytes` and a sentence is never cut.
    while (out.size() < bytes) {
      if (chance(15))
        out += concat("\n", pick(headings), "\n\n");
      out += chance(60) ? "- " : "";
      out += pick(sentences);
      out += chance(30) ? "\n\t" : "\n";
    }
    return out;
  }

  // Days stop at 28 so that the date exists in every month. The text takes 25 characters plus the
  // NUL.
  std::string stamp() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2024-%02d-%02dT%02d:%02d:00+09:00", between(1, 12),
                  between(1, 28), between(8, 19), between(0, 59));
    return buf;
  }

  Value participant(int index) {
    Value p = Value::object();
    p["id"] = concat("p", std::to_string(index));
    p["originalName"] = concat("SPEAKER_", std::to_string(index));
    // About 30% keep the speaker label as their name, which is why originalName has to be set
    // first.
    p["name"] = chance(70) ? name() : p["originalName"].get<std::string>();
    if (chance(30))
      p["ambiguousCandidates"] = Value::array({name(), name()});
    if (chance(30))
      p["suggestedName"] = name();
    if (chance(10))
      p["noName"] = true;
    if (chance(20))
      p["voiceScore"] = between(0, 1000) / 1000.0; // not a field of the record
    return p;
  }

  // The page's own keys, unknown to the record; nested a few levels.
  Value page_state() {
    Value ui = Value::object();
    ui["expanded"] = chance(50);
    // Dividing by 7 mostly gives fractions that do not end, such as 100 / 7 = 14.2857..., so the
    // number takes many digits.
    ui["scrollTop"] = between(0, 100000) / 7.0;
    ui["tabs"] = Value::array({"summary", "transcript", Value{{"id", "notes"}, {"pinned", true}}});
    ui["filters"] = Value{{"speakers", Value::array({"p0", "p1"})},
                          {"range", Value{{"from", 0}, {"to", between(60, 7200)}}}};
    return ui;
  }

  // `depth` bounds the recursion: earlier_state(2) can hold a state of depth 1, which can hold one
  // of depth 0, and that one never nests further.
  Value earlier_state(int depth) {
    Value v = Value::object();
    static const char* const titles[] = {"旧: 週次定例", "旧: 設計レビュー", "old: kickoff"};
    v["title"] = pick(titles);
    v["status"] = pick(statuses_);
    // The base is in 64 bits because 1700000000000 does not fit in an int; up to 2^30 is added to
    // it.
    v["updatedAt"] = std::int64_t{1700000000000} + between(0, 1 << 30);
    v["summaryMarkdown"] = minutes(static_cast<std::size_t>(between(150, 400)));
    v["participants"] = Value::array({Value{{"id", "p0"}, {"name", name()}}});
    if (depth > 0 && chance(30))
      v["previousVersion"] = earlier_state(depth - 1);
    return v;
  }

  Value meeting(int index) {
    Value m = Value::object();
    char id[64];
    // The index alone keeps ids distinct; the random part adds eight hex digits, as in
    // m-000042-0a1b2c3d.
    std::snprintf(id, sizeof id, "m-%06d-%08x", index, static_cast<unsigned>(rng_()));
    m["id"] = id;
    m["title"] = concat("週次定例 #", std::to_string(index), " ", name());
    m["date"] = stamp();
    // Seconds start at 10, so they have two digits without padding.
    m["duration"] = concat(std::to_string(between(1, 120)), ":", std::to_string(between(10, 59)));
    // Shared by the audio, embeddings and capture paths, so that they all carry the meeting's id.
    const std::string base = concat("/home/user/.tesmera/data/output/meeting_", id);
    m["audioPath"] = concat(base, ".wav");
    m["status"] = pick(statuses_);
    Value participants = Value::array();
    // The count is drawn once and then runs down, so three participants are listed as p3, p2, p1.
    for (int i = between(1, 6); i > 0; --i)
      participants.push_back(participant(i));
    m["participants"] = participants;
    m["summaryMarkdown"] = minutes(static_cast<std::size_t>(between(1600, 3400)));
    m["transcriptPath"] = concat("/home/user/.tesmera/data/output/transcript_", id, ".txt");
    m["summaryPath"] = concat("/home/user/.tesmera/data/output/summary_", id, ".md");
    if (chance(50))
      m["embeddingsPath"] = concat(base, "_embeddings.json");
    if (chance(10))
      m["errorMessage"] = "処理サービスに接続できませんでした (timeout)";
    if (chance(40))
      m["folderId"] = concat("f-", std::to_string(between(1, 20)));
    if (chance(30))
      m["notes"] = minutes(static_cast<std::size_t>(between(50, 300)));
    // Without captures the key is left out rather than written as an empty array.
    if (chance(40)) {
      Value captures = Value::array();
      for (int i = between(1, 5); i > 0; --i) {
        captures.push_back(Value{{"path", concat(base, "_capture_", std::to_string(i), ".jpg")},
                                 {"elapsedSec", between(0, 7200000) / 1000.0}});
      }
      m["captures"] = captures;
    }
    m["transcribedLocally"] = chance(20);
    m["source"] = chance(50) ? "system" : "mic";
    m["recordingType"] = "meeting";
    m["audioLayout"] = chance(50) ? "stereo_mic_left_system_right" : "mono_mix";
    // Drawn separately from the participants, so the two counts need not agree.
    m["numSpeakers"] = between(1, 8);
    if (chance(20))
      m["pendingRetries"] = between(0, 5);
    if (chance(20))
      m["nextRetryAt"] = std::int64_t{1700000000000} + between(0, 1 << 30);
    m["transcriptUpdatedAt"] = std::int64_t{1700000000000} + between(0, 1 << 30);
    if (chance(70))
      m["accountUid"] = concat("uid-", std::to_string(between(1, 3)));
    m["syncedUpdatedAt"] = std::int64_t{1700000000000} + between(0, 1 << 30);
    if (chance(30))
      m["previousVersion"] = earlier_state(2);
    // Keys the record does not have: they are read over and dropped.
    m["uiState"] = page_state();
    if (chance(50))
      m["tags"] = Value::array({"定例", concat("project-", std::to_string(between(1, 9)))});
    if (chance(30))
      m["localDraft"] = Value{{"text", minutes(200)}, {"cursor", between(0, 200)}};
    return m;
  }

private:
  std::mt19937 rng_;
  // pick() gives each entry the same chance, so adding a status changes the share of the others.
  static constexpr const char* statuses_[] = {"done", "processing", "pending", "error"};
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [COUNT]\n", argv[0]);
    return 2;
  }
  // Text that is not a number gives 0, and a count of 0 or less writes an empty array.
  const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
  // With a fixed seed and meetings made in order, a smaller COUNT yields the same first meetings
  // as a larger one.
  Maker maker(20240611);
  Value list = Value::array();
  for (int i = 0; i < count; ++i)
    list.push_back(maker.meeting(i));
  const std::string text = tesmera::json::write(list, tesmera::json::Style::Pretty);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing first brings out errors still held back by buffering. A failed open or write also
  // leaves the stream in a failed state, so this one test covers all three.
  if (!out.flush()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %d meetings, %zu bytes\n", argv[1], count, text.size());
  return 0;
}
