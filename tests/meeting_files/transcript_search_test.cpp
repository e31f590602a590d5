// The meeting search's transcript pass, run natively over the files: the hits the page shows
// (order, case folding, line numbers, the page's string positions, the limit) and a search that
// a newer one overtakes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/register_commands.hpp"
#include "storage/data_dir.hpp"
#include "storage/meeting_files.hpp"
#include "storage/meeting_paths.hpp"
#include "storage/transcript_search.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace fs = std::filesystem;
namespace storage = tesmera::storage;
namespace json = tesmera::json;
using tesmera::testing::ScopedEnv;
using tesmera::testing::TempDir;
using tesmera::testing::write_file;

namespace {

class TranscriptSearch : public ::testing::Test {
protected:
  // Members are initialised in the order written: the folder first, then the variable that points
  // into it, then `out`, which depends on that variable.
  TempDir tmp;
  ScopedEnv data_env{"TESMERA_DATA_DIR", (tmp / "data").string()};
  // If this ran before data_env, it could name a data folder outside the temporary one, and the
  // first test deletes everything in `out`.
  fs::path out = storage::output_dir();

  // Writes each text as a transcript (nullptr: left missing) and gives their paths.
  std::vector<std::string> files(const std::vector<const char*>& texts) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The number in the name is the text's position, which is also the index a hit reports.
      const fs::path path = out / ("transcript_" + std::to_string(i) + ".txt");
      if (texts[i] != nullptr)
        write_file(path, texts[i]);
      // A missing file keeps its place in the list, so the hits of later files keep their index.
      paths.push_back(path.string());
    }
    return paths;
  }
};

// index, lineNo, line, matchStart, matchEnd
using Hit = std::tuple<std::uint32_t, std::uint32_t, std::string, std::uint32_t, std::uint32_t>;

// Turns the hits into tuples so that one EXPECT_EQ checks all five fields and the order of the
// hits.
std::vector<Hit> plain(const std::vector<storage::TranscriptHit>& hits) {
  std::vector<Hit> out;
  for (const auto& h : hits)
    out.emplace_back(h.index, h.lineNo, h.line, h.matchStart, h.matchEnd);
  return out;
}

} // namespace

// Each line gives at most one hit, at its first match. Matching and positions use the lower-cased
// line, but the hit carries the line as written. In "İstanbul ist" the first letter becomes two
// units, which moves "ist" from 9 to 10. Lower-casing leaves ß alone, so "Straße" does not match
// "STRASSE" and the hit starts at 11.
TEST_F(TranscriptSearch, FindsTheLinesThePageShows) {
  struct Case {
    const char* name;
    std::vector<const char*> texts;
    const char* query;
    std::size_t limit;
    // Line numbers start at 1, positions at 0, and matchEnd is one past the match.
    std::vector<Hit> want;
  };
  const Case cases[] = {
      {"case folded, first match of a line",
       {"## 議題\nABC社 と abc の件\n"},
       "abc",
       200,
       {{0, 2, "ABC社 と abc の件", 0, 3}}},
      {"files in the given order, lines in order; blank lines counted; CRLF",
       {"line x\r\n\r\n  x  ", "foo\nX"},
       "x",
       200,
       {{0, 1, "line x", 5, 6}, {0, 3, "  x  ", 2, 3}, {1, 2, "X", 0, 1}}},
      {"a query in capitals matches as the page's lower-casing does",
       {"Straße und STRASSE"},
       "STRASSE",
       200,
       {{0, 1, "Straße und STRASSE", 11, 18}}},
      {"positions count UTF-16 units: a character beyond the BMP is two",
       {"𠮷野家の議事録"},
       "議事",
       200,
       {{0, 1, "𠮷野家の議事録", 5, 7}}},
      {"positions are those of the lower-cased line (İ lower-cases to two characters)",
       {"İstanbul ist"},
       "IST",
       200,
       {{0, 1, "İstanbul ist", 10, 13}}},
      {"a lone carriage return stays in its line; one at the very end too",
       {"a\rb x\nx\r"},
       "x",
       200,
       {{0, 1, "a\rb x", 4, 5}, {0, 2, "x\r", 0, 1}}},
      {"stops at the limit, before the next file",
       {"x1\nx2\nx3", "x4"},
       "x",
       2,
       {{0, 1, "x1", 0, 1}, {0, 2, "x2", 0, 1}}},
      {"missing, not UTF-8 or outside the output folder: searched as empty",
       {nullptr, "x \xff", "x"},
       "x",
       200,
       {{2, 1, "x", 0, 1}}},
      {"found nowhere", {"abc"}, "存在しない", 200, {}},
      {"empty query", {"abc"}, "", 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse the same file names. Without this, a text given as nullptr would find the
    // transcript an earlier case left behind.
    fs::remove_all(out);
    fs::create_directories(out);
    const auto paths = files(c.texts);
    // The empty last argument means no cancel check, so only the limit or the end of the files
    // stops the search.
    EXPECT_EQ(plain(storage::search_transcript_files(c.query, paths, c.limit, {})), c.want);
  }
  // This file exists and contains the query, so an empty result shows that its place was refused,
  // not that nothing matched.
  write_file(tmp / "outside.txt", "x");
  const auto outside =
      storage::search_transcript_files("x", {(tmp / "outside.txt").string()}, 5, {});
  EXPECT_TRUE(outside.empty());
}

TEST_F(TranscriptSearch, ANewerSearchStopsTheOneBefore) {
  const auto paths = files({"x", "x", "x"});
  // Overtaken while it runs: it stops before its next file.
  int asked = 0;
  // The first question is answered with false and the second with true, so exactly one file is
  // searched and one hit remains. The count holds only while the search asks once before each
  // file.
  const auto cancelled_after_first = [&] { return ++asked > 1; };
  EXPECT_EQ(storage::search_transcript_files("x", paths, 200, cancelled_after_first).size(), 1u);

  // The command: a call with an older id than one already seen answers null and reads nothing.
  tesmera::shell::CommandRegistry registry;
  tesmera::shell::register_meeting_file_commands(registry);
  // Prepares the command and runs it at once, so ids are seen in the order of the calls. An error
  // from prepare is passed on as the answer and fails the comparison.
  auto call = [&](std::uint64_t id) {
    auto prepared =
        registry.find("search_transcripts")
            ->prepare(tesmera::shell::Payload{json::Value{
                          {"searchId", id}, {"query", "X"}, {"paths", paths}, {"limit", 2}}},
                      {});
    return prepared ? (*prepared)() : std::unexpected(prepared.error());
  };
  // Compared as text, so the alphabetical key order matters. The limit of 2 leaves out the third
  // file.
  const std::string two_hits = R"([{"index":0,"line":"x","lineNo":1,"matchEnd":1,"matchStart":0},)"
                               R"({"index":1,"line":"x","lineNo":1,"matchEnd":1,"matchStart":0}])";
  EXPECT_EQ(call(1'000'000'002), two_hits);
  EXPECT_EQ(call(1'000'000'001), "null");
  EXPECT_EQ(call(1'000'000'002), two_hits); // the same search's next slice runs on
  EXPECT_EQ(call(1'000'000'003), two_hits);
  // This id was answered two calls earlier, but 1'000'000'003 has been seen since, so it now
  // counts as older.
  EXPECT_EQ(call(1'000'000'002), "null");
}

// The search reads through OutputFileReader, which looks files up beneath the open output folder
// when it can: each kind of path must come out exactly as the full check reads it.
TEST_F(TranscriptSearch, TheReaderOfManyFilesReadsAsTheFullCheckDoes) {
  fs::create_directories(out / "sub");
  write_file(out / "transcript_a.txt", "a");
  write_file(out / "sub" / "transcript_b.txt", "b");
  write_file(tmp / "secret.txt", "secret");
  fs::create_symlink(out / "transcript_a.txt", out / "transcript_in.txt");
  // Its name lies in the output folder but its target does not, unlike transcript_in.txt, whose
  // target stays inside.
  fs::create_symlink(tmp / "secret.txt", out / "transcript_out.txt");
  fs::create_directory_symlink(out, tmp / "link");
  fs::create_directory(out / "transcript_dir.txt");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a reader
  // that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((out / "transcript_fifo.txt").c_str(), 0600), 0);
  const std::string o = out.string();
  // The last entry holds a NUL inside the string. A C call would stop there and see the valid
  // transcript_a.txt, so it shows whether both readers treat the full string alike.
  const std::vector<std::string> paths = {
      o + "/transcript_a.txt",
      o + "//./transcript_a.txt",
      o + "/sub/transcript_b.txt",
      o + "/sub/../transcript_a.txt",
      o + "/transcript_in.txt",
      o + "/transcript_out.txt",
      o + "/transcript_dir.txt",
      o + "/transcript_fifo.txt",
      o + "/transcript_missing.txt",
      (tmp / "link" / "transcript_a.txt").string(),
      (tmp / "secret.txt").string(),
      "transcript_a.txt",
      o + "/",
      "",
      o + "/transcript_a.txt" + std::string(1, '\0') + "x",
  };
  const auto roots = storage::output_roots();
  // One reader serves the whole list, so whatever it keeps open between reads, a refused path must
  // not alter the result of the next.
  storage::OutputFileReader reader;
  // Puts either kind of result into one string, with the refusal and the system error spelled out,
  // so the two readers must agree on the reason as well as on the refusal.
  const auto outcome = [](const auto& r) {
    return r ? "read: " + std::string(*r)
             : "refused: " + r.error().refusal + " / " + r.error().error.message();
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcome(reader.read(path)), outcome(storage::read_output_file_bytes(path, roots)));
  }
  // The loop proves only agreement and would pass if both refused everything. This pins down one
  // real read, made after all the refusals.
  EXPECT_EQ(outcome(reader.read(o + "/transcript_a.txt")), "read: a");
}
