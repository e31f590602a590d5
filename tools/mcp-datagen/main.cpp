// mcp-datagen: writes a deterministic data folder of N meetings for the tesmera-mcp benchmark.
//
//   mcp-datagen OUT_DIR N [SEED [MEAN_BYTES [SHARE]]]
//
// MEAN_BYTES moves the transcripts' typical size (default 50000); SHARE (0 to 1, default 0) puts
// that share of the meetings into the first project, so one project page holds many. Either one
// given also plants the transcript-only word "ゾウガメ" in one line of every 500th transcript,
// for a search that has to read every transcript to find its few hits, and "オオサンショウウオ" at
// the end of the 5 MB transcript, so that a search hit opens that meeting.
//
// OUT_DIR/meetings.json   N meetings in the desktop program's pretty form, with the keys the
//                         server skips (audio paths, captures, counters, previousVersion).
// OUT_DIR/folders.json    30 folders; the last one holds few meetings (the "rare" project).
// OUT_DIR/output/transcript_*.txt  transcripts: log-normal sizes around 50 KB, 1% of 2-5 MB (one of
// them
//                         5 MB), 2% missing, 1% with an invalid UTF-8 byte, LF or CRLF line ends.
// OUT_DIR/bench.json      what the benchmark asks for: ids, the rare project, search terms.
//
// The random numbers are our own (splitmix64, Box-Muller) so the folder is the same byte for byte
// on every machine and library.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::size_t below(std::size_t n) {
    return static_cast<std::size_t>(uniform() * static_cast<double>(n));
  }
  double normal() {
    double u1 = uniform(), u2 = uniform();
    if (u1 < 1e-300)
      u1 = 1e-300;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }
  template <class T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
};

const std::vector<std::string> kNames = {"田中", "佐藤", "鈴木", "高橋",  "伊藤", "渡辺", "山本",
                                         "中村", "小林", "加藤", "Alice", "Bob",  "Chen", "María"};
const std::vector<std::string> kPhrases = {"おはようございます。",
                                           "今日の議題を確認します。",
                                           "先週の件ですが、",
                                           "予算の見直しについて話しましょう。",
                                           "スケジュールは問題ありません。",
                                           "その点は持ち帰って検討します。",
                                           "リリース日は来月の第二週です。",
                                           "顧客からのフィードバックを共有します。",
                                           "品質保証のテストが残っています。",
                                           "はい、了解です。",
                                           "デザインの修正案を見てください。",
                                           "API の仕様を確定させたいです。",
                                           "Let's move on to the next item. ",
                                           "The budget review is due Friday. ",
                                           "えーと、",
                                           "なるほど、",
                                           "そうですね。",
                                           "次回までに資料を準備します。",
                                           "パフォーマンスの計測結果は良好でした。",
                                           "サーバーの移行は順調です。",
                                           "契約の更新について確認が必要です。",
                                           "マーケティング施策の効果を測定しましょう。",
                                           "採用の進捗はどうですか。",
                                           "問題ないと思います。"};
const std::vector<std::string> kTasks = {
    "見積もりを作成する", "資料を共有する",      "顧客に連絡する",         "テスト計画を更新する",
    "議事録を送付する",   "予算案をまとめる",    "デザインをレビューする", "契約書を確認する",
    "Update the roadmap", "リリースノートを書く"};
const std::vector<std::string> kTitleWords = {
    "週次定例",     "企画会議",        "予算レビュー", "1on1",     "顧客打ち合わせ",
    "設計レビュー", "Sprint planning", "振り返り",     "採用面談", "全体会議"};

std::string escape(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string summary_text(Random& r, std::size_t target) {
  std::string s = "# " + r.pick(kTitleWords) + "\n\n## 概要\n";
  while (s.size() < target / 2)
    s += r.pick(kPhrases);
  s += "\n\n## 決定事項\n";
  for (int i = 0; i < 3; ++i)
    s += "- " + r.pick(kPhrases) + "\n";
  s += "\n## アクションアイテム\n";
  while (s.size() < target) {
    s += (r.uniform() < 0.3 ? "- [x] **" : "- [ ] **") + r.pick(kNames) + "** " + r.pick(kTasks) +
         "\n";
  }
  return s;
}

void write_transcript(Random& r, const fs::path& path, std::size_t size, bool crlf, bool invalid,
                      const char* planted) {
  std::string text;
  text.reserve(size + 256);
  int second = 0;
  while (text.size() < size) {
    text += "[" + two(second / 60 % 100) + ":" + two(second % 60) + "] " + r.pick(kNames) + ": ";
    int phrases = 1 + static_cast<int>(r.below(4));
    for (int i = 0; i < phrases; ++i)
      text += r.pick(kPhrases);
    text += crlf ? "\r\n" : "\n";
    second += 3 + static_cast<int>(r.below(20));
  }
  if (planted != nullptr)
    text += planted;
  if (invalid)
    text[text.size() / 2] = '\xff';
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR N [SEED [MEAN_BYTES [SHARE]]]\n", argv[0]);
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  const std::size_t n = std::strtoull(argv[2], nullptr, 10);
  Random r{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20250304};
  const double mean_bytes = argc > 4 ? std::strtod(argv[4], nullptr) : 50'000.0;
  const double share = argc > 5 ? std::strtod(argv[5], nullptr) : 0.0;
  const bool plant = argc > 4;
  fs::create_directories(out / "output");

  const std::size_t folder_count = 30;
  std::string folders = "[";
  for (std::size_t f = 0; f < folder_count; ++f) {
    std::string name =
        f + 1 == folder_count ? "Rare Project" : "プロジェクト" + std::to_string(f + 1);
    folders += std::string(f ? "," : "") + "\n  {\n    \"id\": \"folder-" + std::to_string(f) +
               "\",\n    \"name\": " + escape(name) + ",\n    \"accountUid\": \"acct-1\"\n  }";
  }
  folders += "\n]";
  FILE* ff = std::fopen((out / "folders.json").c_str(), "wb");
  std::fwrite(folders.data(), 1, folders.size(), ff);
  std::fclose(ff);

  // Meeting i is i days (and some minutes) after the first; the file lists the newest first.
  const std::size_t big_index = n / 2; // this one's transcript is exactly 5 MB
  std::string list = "[";
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = n - 1 - k;
    const std::string id = "meeting-" + std::to_string(i);
    const int day = static_cast<int>(i);
    const int year = 2015 + day / 360, month = 1 + day % 360 / 30, dom = 1 + day % 30;
    std::string date = std::to_string(year) + "-" + two(month) + "-" + two(dom);
    if (i % 7 == 0)
      date += "T" + two(static_cast<int>(i % 24)) + ":15:00.000Z";
    const std::string stamp = std::to_string(year) + two(month) + two(dom) + "_100000";
    std::size_t folder = i % 200 == 0 ? folder_count - 1 : r.below(folder_count - 1);
    if (share > 0 && i % 200 != 0 && r.uniform() < share)
      folder = 0;

    std::size_t size;
    if (i == big_index) {
      size = 5'000'000;
    } else if (r.uniform() < 0.01) {
      size = 2'000'000 + r.below(3'000'001);
    } else {
      size = static_cast<std::size_t>(mean_bytes * std::exp(0.6 * r.normal()));
    }
    const bool missing = i != big_index && r.uniform() < 0.02;
    const bool invalid = i != big_index && !missing && r.uniform() < 0.01;
    // Named as the program names them (the file key is a Unix time), so that the readers of
    // every saved transcript (dictionary statistics, misrecognition search) find them too.
    const fs::path transcript =
        out / "output" / ("transcript_" + std::to_string(1700000000ull + i * 86400ull) + ".txt");
    if (!missing)
      write_transcript(r, transcript, size, r.uniform() < 0.5, invalid,
                       !plant         ? nullptr
                       : i % 500 == 7 ? "[99:59] 田中: ゾウガメの件は来週に回します。\n"
                       : i == big_index ? "[99:59] 佐藤: オオサンショウウオの件です。\n"
                                        : nullptr);

    std::string m = "\n  {";
    m += "\n    \"id\": " + escape(id);
    m += ",\n    \"title\": " + escape(r.pick(kTitleWords) + " #" + std::to_string(i));
    m += ",\n    \"date\": " + escape(date);
    m += ",\n    \"duration\": " +
         escape(two(static_cast<int>(5 + r.below(90))) + ":" + two(static_cast<int>(r.below(60))));
    m += ",\n    \"audioPath\": " +
         escape((out / "output" / ("meeting_" + stamp + ".wav")).string());
    m += ",\n    \"status\": \"done\"";
    m += ",\n    \"participants\": [";
    const std::size_t people = 1 + r.below(5);
    for (std::size_t p = 0; p < people; ++p) {
      m += std::string(p ? "," : "") + "\n      {\n        \"id\": \"p" + std::to_string(p) +
           "\",\n        \"name\": " + escape(r.pick(kNames)) +
           ",\n        \"originalName\": \"SPEAKER_0" + std::to_string(p) + "\"\n      }";
    }
    m += "\n    ]";
    m += ",\n    \"summaryMarkdown\": " + escape(summary_text(r, 1000 + r.below(5001)));
    m += ",\n    \"transcriptPath\": " + escape(transcript.string());
    m += ",\n    \"summaryPath\": " + escape((out / "output" / (id + "_summary.md")).string());
    m += ",\n    \"embeddingsPath\": " +
         escape((out / "output" / (id + "_embeddings.json")).string());
    m += ",\n    \"folderId\": \"folder-" + std::to_string(folder) + "\"";
    if (r.uniform() < 0.3)
      m += ",\n    \"notes\": " + escape(r.pick(kPhrases));
    m += ",\n    \"captures\": [\n      {\n        \"path\": " +
         escape((out / "output" / (id + "_capture_1.png")).string()) +
         ",\n        \"elapsedSec\": 12.5\n      }\n    ]";
    m += ",\n    \"transcribedLocally\": false";
    m += ",\n    \"numSpeakers\": " + std::to_string(people);
    m += ",\n    \"transcriptUpdatedAt\": " + std::to_string(1700000000000ull + i * 86400000ull);
    if (r.uniform() < 0.3) {
      m +=
          ",\n    \"previousVersion\": {\n      \"title\": " + escape(date) +
          ",\n      \"summaryMarkdown\": " + escape(summary_text(r, 500)) +
          ",\n      \"participants\": [\n        {\n          \"id\": \"p0\",\n          \"name\": "
          "\"SPEAKER_00\",\n          \"originalName\": \"SPEAKER_00\"\n        }\n      ]\n    }";
    }
    m += "\n  }";
    list += (k ? "," : "") + m;
  }
  list += n ? "\n]" : "]";
  FILE* mf = std::fopen((out / "meetings.json").c_str(), "wb");
  std::fwrite(list.data(), 1, list.size(), mf);
  std::fclose(mf);

  std::string bench = "{\n  \"oldest_id\": \"meeting-0\",\n  \"big_transcript_id\": \"meeting-" +
                      std::to_string(big_index) +
                      "\",\n  \"rare_project\": \"rare project\",\n  \"zero_hit_query\": "
                      "\"存在しない語句\",\n  \"frequent_query\": \"予算\"\n}\n";
  FILE* bf = std::fopen((out / "bench.json").c_str(), "wb");
  std::fwrite(bench.data(), 1, bench.size(), bf);
  std::fclose(bf);
  std::printf("wrote %zu meetings to %s\n", n, out.c_str());
  return 0;
}
