// The page's commands over meeting files, including the rule that keeps them inside the data
// folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/register_commands.hpp"
#include "storage/data_dir.hpp"
#include "storage/meeting_files.hpp"
#include "storage/meeting_paths.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace fs = std::filesystem;
namespace storage = tesmera::storage;
namespace json = tesmera::json;
using tesmera::testing::ScopedEnv;
using tesmera::testing::set_age;
using tesmera::testing::slurp;
using tesmera::testing::TempDir;
using tesmera::testing::write_file;

namespace {

// Expected failure text for a path that is refused. It is a std::string so that it compares
// directly with error_of() and can be wrapped in std::unexpected for the registry test.
const std::string kOutside(storage::kOutsideDataDirText);

// Turns success into an empty string, so one EXPECT_EQ against a non-empty text checks both that
// the call failed and why. A call that wrongly succeeds shows up as "" instead of the expected
// message.
template <class T> std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string() : r.error();
}

// The declaration order of the members matters: the folder comes first, then the variable that
// points storage into it, then the path storage derives from that. Destruction runs in reverse, so
// the folder outlives the override. GoogleTest builds a new fixture for each test, so files do not
// carry over.
class MeetingFiles : public ::testing::Test {
protected:
  TempDir tmp;
  ScopedEnv data_env{"TESMERA_DATA_DIR", (tmp / "data").string()};
  // Evaluated after data_env is set. The folder is expected to exist from here on, since several
  // tests put links or folders in it without creating it first. It lies directly under data, so
  // "../settings.json" from here is the settings file and "../../" is tmp.
  fs::path out = storage::output_dir();
  // Builds the text form the storage functions take. The name is joined without being normalised,
  // so "../" and links reach the code under test as written.
  std::string o(const std::string& name) const { return (out / name).string(); }
};

} // namespace

TEST_F(MeetingFiles, SaveWritesExactBytesAndReplaces) {
  const fs::path target = out / "transcript_1.txt";
  ASSERT_TRUE(storage::save_transcript(target.string(), "old text"));
  // The second text is shorter than the first, 3 bytes against 8, so a save that overwrote in
  // place without truncating would leave old bytes behind and fail the exact comparison.
  ASSERT_TRUE(storage::save_transcript(target.string(), "あ"));
  EXPECT_EQ(slurp(target), "\xE3\x81\x82");
  // Nothing has made "sub" yet, so this save has to create the parent folder itself.
  ASSERT_TRUE(storage::save_summary(o("sub/summary_1.txt"), "# 要約"));
  EXPECT_EQ(slurp(out / "sub" / "summary_1.txt"), "# 要約");
  // Only the file itself is left: the temporary was renamed over it.
  std::vector<std::string> names;
  // The iterator does not descend, so the two names expected are transcript_1.txt and sub. A
  // temporary left beside the transcript would be a third.
  for (const auto& e : fs::directory_iterator(out))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(storage::read_transcript(target.string()), "あ");
}

// A reader that takes a transcript in pieces gets whole characters in every piece and the
// whole text when it joins them, whatever the piece size.
TEST_F(MeetingFiles, TranscriptPartsJoinToTheWholeText) {
  // Mixes 1-, 3- and 4-byte characters, 56 bytes in all, so small pieces keep meeting boundaries
  // that fall inside a character.
  const std::string text = "話者A: こんにちは🎉 ok\n話者B: 了解です。";
  write_file(out / "transcript_5.txt", text);
  // A piece of 1 cannot hold even one of the 3-byte characters, which is why the length check
  // below allows the larger of the piece and the minimum. A piece of 64 exceeds the 56 bytes and
  // can take everything at once.
  for (std::uint32_t piece : {1u, 4u, 5u, 7u, 64u}) {
    std::string joined;
    std::uint64_t at = 0;
    int calls = 0;
    for (;;) {
      const auto part = storage::read_transcript_part(o("transcript_5.txt"), at, piece);
      ASSERT_TRUE(part) << piece;
      EXPECT_EQ(part->size, text.size());
      // A part that does not advance marks the end. The size is checked before this, so it must be
      // right on that last empty part too.
      if (part->next == at)
        break;
      EXPECT_LE(part->next - at, std::max(piece, storage::kMinTranscriptPartBytes));
      joined += part->text;
      at = part->next;
      // Keeps a reader whose offset goes backwards from looping forever. Even at one byte per
      // part, 56 bytes need fewer than 100 calls.
      ASSERT_LT(++calls, 100);
    }
    EXPECT_EQ(joined, text) << piece;
  }
  // Beyond the end: the size alone.
  const auto past = storage::read_transcript_part(o("transcript_5.txt"), 1000, 16);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->text, "");
  EXPECT_EQ(past->size, text.size());

  const std::string kReadFailed = "ファイルの読み込みに失敗しました。";
  write_file(out / "transcript_6.txt", "ok\xff\xfe");
  // Tells two kinds of failure apart: a path inside the folder that cannot be read as asked gives
  // the read error, while a path that is not allowed gives kOutside. Offset 10 is inside a
  // character because "話者A: " takes 9 bytes and "こ" covers bytes 9 to 11.
  const struct {
    std::string path;
    std::uint64_t offset;
    std::string error;
  } failures[] = {
      {o("transcript_6.txt"), 0, kReadFailed},     // not UTF-8
      {o("transcript_5.txt"), 10, kReadFailed},    // inside a character
      {o("missing.txt"), 0, kReadFailed},          // no such file
      {out.string(), 0, kOutside},                 // the folder itself
      {(tmp / "secret.txt").string(), 0, kOutside} // outside the data folder
  };
  // The table holds only paths, so creating the file here is early enough. It must exist, or the
  // refusal could be mistaken for a missing file.
  write_file(tmp / "secret.txt", "secret");
  for (const auto& f : failures)
    EXPECT_EQ(error_of(storage::read_transcript_part(f.path, f.offset, 64)), f.error) << f.path;
}

// A reader in pieces starts again when the file is another version than the one its first piece
// came from; a length alone does not tell a transcript saved again with as many bytes.
TEST_F(MeetingFiles, TranscriptPartsNameTheVersionTheyCameFrom) {
  // Both replacement texts have 8 bytes like the first one, so size cannot reveal the change. The
  // last case shows that the stamp follows the act of saving, not the content.
  const struct {
    const char* story;
    std::string again; // saved between the two pieces; empty for none
    bool same;
  } cases[] = {
      {"left alone", "", true},
      {"saved again with the same length", "bbbbbbbb", false},
      {"saved again with the same text", "aaaaaaaa", false},
  };
  for (const auto& c : cases) {
    // Saved anew in each round, so the stamp taken next belongs to this case and not to what the
    // previous one left.
    ASSERT_TRUE(storage::save_transcript(o("transcript_7.txt"), "aaaaaaaa")) << c.story;
    const auto first = storage::read_transcript_part(o("transcript_7.txt"), 0, 4);
    ASSERT_TRUE(first) << c.story;
    // Two empty stamps would compare equal and make the "left alone" case pass without proving
    // anything.
    EXPECT_FALSE(first->stamp.empty()) << c.story;
    if (!c.again.empty()) {
      ASSERT_TRUE(storage::save_transcript(o("transcript_7.txt"), c.again)) << c.story;
    }
    const auto second = storage::read_transcript_part(o("transcript_7.txt"), first->next, 4);
    ASSERT_TRUE(second) << c.story;
    EXPECT_EQ(second->size, first->size) << c.story;
    EXPECT_EQ(second->stamp == first->stamp, c.same) << c.story;
  }
}

TEST_F(MeetingFiles, OutsideTheDataFolderNothingIsReadOrWritten) {
  write_file(tmp / "secret.txt", "secret");
  // Makes out/escape lead back to tmp, so escape/secret.txt is a file that really exists but lies
  // outside once the link is followed.
  fs::create_directory_symlink(tmp.path(), out / "escape");
  write_file(tmp / "line_times_1.json", "[1]");
  fs::create_symlink(tmp / "line_times_1.json", out / "line_times_2.json");

  // The first four spell the same file, tmp/new.txt, in different ways. For
  // "made/../../../new.txt", the first ".." cancels "made" and the other two climb from output
  // through data to tmp.
  const std::string outside_targets[] = {
      (tmp / "new.txt").string(), // plainly outside
      o("escape/new.txt"),        // through a link to a folder
      o("../../new.txt"),         // climbing out
      o("made/../../../new.txt"), // climbing out of a folder yet to be made
      "new.txt",                  // relative to the working folder
      "",
  };
  for (const auto& path : outside_targets) {
    EXPECT_EQ(error_of(storage::save_transcript(path, "x")), kOutside) << path;
    EXPECT_EQ(error_of(storage::save_summary(path, "x")), kOutside) << path;
  }
  // One check covers the four spellings above. The next line shows that the refusal comes before
  // parent folders are created, since "made" would otherwise be left behind.
  EXPECT_FALSE(fs::exists(tmp / "new.txt"));
  EXPECT_FALSE(fs::exists(out / "made"));

  EXPECT_EQ(error_of(storage::read_transcript((tmp / "secret.txt").string())), kOutside);
  EXPECT_EQ(error_of(storage::read_transcript(o("escape/secret.txt"))), kOutside);
  // tmp/line_times_1.json exists and matches this transcript name, so only the location can be the
  // reason for the failure.
  EXPECT_EQ(error_of(storage::read_line_times((tmp / "transcript_1.txt").string())), kOutside);
  // The line-time file beside a transcript inside is a link to a file outside.
  EXPECT_EQ(error_of(storage::read_line_times(o("transcript_2.txt"))), kOutside);
  // Speaker samples never fail: a candidate outside counts as absent, the next one is tried.
  write_file(tmp / "speaker_samples_1.json", R"({"A":[{"start":0,"end":1}]})");
  // The samples outside name speaker A and those inside name speaker B, so the speaker in the
  // answer tells which file was read.
  write_file(out / "speaker_samples_3.json", R"({"B":[{"start":2,"end":3}]})");
  EXPECT_EQ(storage::read_speaker_samples((tmp / "embeddings_1.json").string(), std::nullopt),
            storage::SpeakerSamples{});
  const auto samples =
      storage::read_speaker_samples((tmp / "embeddings_1.json").string(), o("transcript_3.txt"));
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->count("B"), 1u);
  // Only a transcript has line times: another name answers null before the check.
  const auto not_a_transcript = storage::read_line_times((tmp / "notes.txt").string());
  // Two layers are checked: the call succeeded, and the optional inside it is empty. An error here
  // would mean the location was checked before the name.
  ASSERT_TRUE(not_a_transcript);
  EXPECT_FALSE(*not_a_transcript);
  // Existence of an imported recording outside is still answered.
  EXPECT_TRUE(storage::file_exists((tmp / "secret.txt").string()));
}

TEST_F(MeetingFiles, OnlyTheOutputFolderIsReachable) {
  // The data files beside the output folder hold secrets (the webhook URL, the token).
  const fs::path data = tmp / "data";
  // Known content in both data files lets the end of the test show that none of the refused saves
  // changed them.
  write_file(data / "settings.json", R"({"slackWebhookUrl":"https://hooks.example/x"})");
  write_file(data / "meetings.json", "[]");
  write_file(tmp / ".env", "TOKEN=x");
  write_file(out / "transcript_1.txt", "本文");
  fs::create_symlink(data / "settings.json", out / "transcript_link.txt");

  struct Case {
    std::string path;
    bool readable;
  };
  // The entry with the NUL would name the readable transcript_1.txt if the path were cut there as
  // a C string, so it must be refused as a whole.
  const Case cases[] = {
      {o("transcript_1.txt"), true},
      {o("./transcript_1.txt"), true},
      {(data / "settings.json").string(), false},
      {(data / "meetings.json").string(), false},
      {(tmp / ".env").string(), false},
      {o("transcript_link.txt"), false}, // a link in the output folder to settings.json
      {o("../settings.json"), false},
      {"/etc/passwd", false},
      {o("transcript_1.txt") + std::string(1, '\0') + "x", false},
      {out.string(), false}, // the folder itself
  };
  for (const auto& c : cases) {
    const auto read = storage::read_transcript(c.path);
    EXPECT_EQ(read.has_value(), c.readable) << c.path;
    if (!c.readable) {
      EXPECT_EQ(error_of(read), kOutside) << c.path;
      // Each refused path is tried for writing as well, and the same text is expected, so reading
      // and saving have to apply the same rule.
      EXPECT_EQ(error_of(storage::save_summary(c.path, "x")), kOutside) << c.path;
    }
  }
  EXPECT_EQ(slurp(data / "settings.json"), R"({"slackWebhookUrl":"https://hooks.example/x"})");
  EXPECT_EQ(slurp(data / "meetings.json"), "[]");
}

TEST_F(MeetingFiles, AnOutputFolderMovedElsewhereThroughALinkKeepsWorking) {
  // The user moved the recordings to a bigger disk and left a link in their place.
  const fs::path disk = tmp / "disk" / "output";
  fs::create_directories(disk);
  // fs::remove takes away a folder only when it is empty, which holds here because the test has
  // written nothing yet. The name must be free before the link can be made.
  fs::remove(out);
  fs::create_directory_symlink(disk, out);
  ASSERT_TRUE(storage::save_transcript(o("transcript_1.txt"), "移動後"));
  EXPECT_EQ(slurp(disk / "transcript_1.txt"), "移動後");
  EXPECT_EQ(storage::read_transcript(o("transcript_1.txt")).value_or(""), "移動後");
  // The real location is accepted as well as the path through the link, so the allowed folder is
  // compared in resolved form.
  EXPECT_EQ(storage::read_transcript((disk / "transcript_1.txt").string()).value_or(""), "移動後");
  write_file(tmp / "disk" / "other.txt", "x");
  // Following the link opens up its target only: a file in the folder above the target, tmp/disk,
  // is still refused.
  EXPECT_EQ(error_of(storage::read_transcript((tmp / "disk" / "other.txt").string())), kOutside);
}

TEST_F(MeetingFiles, AFolderSwappedForALinkAfterTheCheckLeadsNowhere) {
  write_file(out / "sub" / "transcript_1.txt", "inside");
  write_file(tmp / "elsewhere" / "transcript_1.txt", "outside");
  // The same roots serve the check and the open, so the swap in between is the one thing that
  // changes.
  const auto roots = storage::output_roots();
  const auto checked = storage::resolve_inside_roots(o("sub/transcript_1.txt"), roots);
  ASSERT_TRUE(checked);
  // The path that was checked now leads to a different file of the same name. That file exists, so
  // an open that simply followed the path would succeed.
  fs::rename(out / "sub", out / "sub.old");
  fs::create_directory_symlink(tmp / "elsewhere", out / "sub");
  const auto fd = storage::open_inside_roots(*checked, roots, O_RDONLY);
  // A descriptor returned here belongs to the test, so it is closed even though getting one means
  // failure.
  if (fd)
    ::close(*fd);
  EXPECT_FALSE(fd) << "opened the file outside through the swapped folder";
}

TEST_F(MeetingFiles, MeetingsCopiedFromDocumentsStillReachTheirFiles) {
  // An installed copy took its data over from ~/Documents/tesmera/data once; meetings saved
  // back then still name their transcripts there. A build run from target/ never copied it.
  ScopedEnv home("HOME", (tmp / "home").string());
  // HOME has to be overridden before this call so that the old location is looked up with the
  // temporary home in place.
  const fs::path old_transcript = storage::documents_data_dir() / "output" / "transcript_1.txt";
  write_file(old_transcript, "旧");
  write_file(storage::documents_data_dir() / "settings.json", "{}");
  const auto read = storage::read_transcript(old_transcript.string());
  // The extra folder is allowed only in an installed build, so the expectation depends on how the
  // test binary was built. The two checks after the branch hold for both kinds.
  if (storage::is_installed_build()) {
    EXPECT_EQ(read.value_or(""), "旧");
  } else {
    EXPECT_EQ(error_of(read), kOutside);
  }
  // This file was not created, yet the answer is kOutside and not the read error, so the location
  // is judged before the file is opened.
  EXPECT_EQ(error_of(storage::read_transcript((tmp / "home" / "other.txt").string())), kOutside);
  EXPECT_EQ(error_of(storage::read_transcript(
                (storage::documents_data_dir() / "settings.json").string())),
            kOutside);
}

TEST_F(MeetingFiles, ReadAndExistenceFailures) {
  EXPECT_EQ(error_of(storage::read_transcript(o("transcript_none.txt"))),
            "ファイルの読み込みに失敗しました。");
  // Bytes that are not UTF-8 give the same message as a missing file, so callers cannot tell the
  // two apart by the text.
  write_file(out / "transcript_bad.txt", "\xff\xfe");
  EXPECT_EQ(error_of(storage::read_transcript(o("transcript_bad.txt"))),
            "ファイルの読み込みに失敗しました。");
  fs::create_directory(out / "folder");
  // The path passes the location check and the save itself fails, hence the save message and not
  // kOutside.
  EXPECT_EQ(error_of(storage::save_transcript(o("folder"), "x")),
            "文字起こしの保存に失敗しました。"); // a folder stands there

  // The link exists but its target does not. file_exists follows links, so it answers false, while
  // a folder such as out counts as existing.
  fs::create_symlink(out / "gone", out / "broken");
  EXPECT_TRUE(storage::file_exists(out.string()));
  EXPECT_FALSE(storage::file_exists(o("broken")));
  EXPECT_FALSE(storage::file_exists(o("missing")));
  EXPECT_FALSE(storage::file_exists(""));
  // Cut at the NUL this would be the output folder, which exists, so false proves that the whole
  // string is considered.
  EXPECT_FALSE(storage::file_exists(out.string() + std::string(1, '\0') + "x"));
}

TEST_F(MeetingFiles, LineTimes) {
  // The part between "transcript_" and ".txt" picks the file, so transcript_42.txt leads to
  // line_times_42.json, and that part may be empty. Names that break the pattern, including
  // upper-case ".TXT", give null even though a matching-looking file is written beside them.
  const struct {
    const char* transcript;
    const char* file; // line-time file written beside it, or nullptr
    const char* content;
    std::optional<std::vector<double>> times;
    const char* error; // start of the failure text, or nullptr
  } cases[] = {
      {"transcript_42.txt", "line_times_42.json", "[0,1.5,3]", std::vector<double>{0.0, 1.5, 3.0},
       nullptr},
      {"transcript_43.txt", "line_times_43.json", " [] ", std::vector<double>{}, nullptr},
      {"transcript_.txt", "line_times_.json", "[2]", std::vector<double>{2.0}, nullptr},
      {"transcript_44.txt", "line_times_44.json", "[0,null]", std::nullopt,
       "行の時刻の読み込みに失敗しました (invalid type: null, expected f64 at line 1 column "},
      {"transcript_45.txt", "line_times_45.json", "", std::nullopt,
       "行の時刻の読み込みに失敗しました (EOF while parsing a value at line 1 column 0)"},
      {"transcript_46.txt", nullptr, nullptr, std::nullopt, nullptr}, // missing: null
      {"transcript_47.TXT", "line_times_47.json", "[1]", std::nullopt, nullptr},
      {"notes.txt", "line_times_notes.json", "[1]", std::nullopt, nullptr},
      {"transcript_48.json", "line_times_48.json", "[1]", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    if (c.file)
      write_file(out / c.file, c.content);
    const auto r = storage::read_line_times(o(c.transcript));
    // Compared by prefix because the null case leaves out the column number at the end of the
    // message.
    if (c.error) {
      ASSERT_FALSE(r) << c.transcript;
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    } else {
      // The message may call r.error() only because GoogleTest evaluates it when the assertion
      // fails. On a result that holds a value that call would be undefined.
      ASSERT_TRUE(r) << c.transcript << ": " << r.error();
      EXPECT_EQ(*r, c.times) << c.transcript;
    }
  }
}

TEST_F(MeetingFiles, SpeakerSamples) {
  using Span = storage::SpeakerSampleSpan;
  // Covers the accepted forms at once: a span may be an object or an array, its text may be absent
  // or null, and unknown keys are ignored. SPEAKER_00 appears twice and the later entry replaces
  // the earlier, so 3 to 4 is expected and not 1 to 2.5.
  write_file(out / "speaker_samples_e.json",
             R"({"SPEAKER_00":[{"start":1,"end":2.5,"text":"はい"}],"SPEAKER_01":[[1.0,2.5]],)"
             R"("SPEAKER_00":[{"start":3,"end":4,"text":null,"extra":[1]}]})");
  write_file(out / "speaker_samples_t.json", R"({"A":[[0,1,"x"]]})");
  write_file(out / "speaker_samples_broken.json", R"({"A":[[0]]})");
  const storage::SpeakerSamples from_embeddings = {
      {"SPEAKER_00", {Span{3.0, 4.0, std::nullopt}}},
      {"SPEAKER_01", {Span{1.0, 2.5, std::nullopt}}},
  };
  const storage::SpeakerSamples from_transcript = {{"A", {Span{0.0, 1.0, "x"}}}};

  // The embeddings path is tried first, and the transcript path is used when the first file is
  // missing, malformed or not given. With no usable candidate the answer is empty, not an error.
  const struct {
    std::optional<std::string> embeddings, transcript;
    storage::SpeakerSamples answer;
  } cases[] = {
      {o("embeddings_e.json"), o("transcript_t.txt"), from_embeddings},
      {o("embeddings_missing.json"), o("transcript_t.txt"), from_transcript},
      {o("embeddings_broken.json"), o("transcript_t.txt"), from_transcript},
      {std::nullopt, o("transcript_t.txt"), from_transcript},
      {o("notes.json"), o("transcript.txt"), {}}, // neither follows the naming rule
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto r = storage::read_speaker_samples(c.embeddings, c.transcript);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.answer) << c.embeddings.value_or("-") << " " << c.transcript.value_or("-");
  }
  // An absent text is left out of the output instead of being written as null, and whole numbers
  // keep their ".0".
  EXPECT_EQ(json::write_as(from_embeddings, json::Style::Compact),
            R"({"SPEAKER_00":[{"start":3.0,"end":4.0}],"SPEAKER_01":[{"start":1.0,"end":2.5}]})");
}

TEST_F(MeetingFiles, ReadAllTranscriptsTakesTheNewest300WithinTheSizeLimit) {
  // transcript_000 is the oldest, transcript_300 the newest.
  for (int i = 0; i <= 300; ++i) {
    // "transcript_000.txt" takes 18 characters plus the terminator, so 32 bytes are enough.
    char name[32];
    std::snprintf(name, sizeof name, "transcript_%03d.txt", i);
    write_file(out / name, name);
    // The age falls as i grows: 10,000 seconds for 000 and 9,700 for 300. Explicit ages are needed
    // because files written this quickly could share a timestamp.
    set_age(out / name, std::chrono::seconds(10'000 - i));
  }
  write_file(out / "transcript_250.txt", std::string(400'001, 'x')); // among the newest: skipped
  // Rewriting the file made it the most recent one, so its age is set again to put it back between
  // 249 and 251.
  set_age(out / "transcript_250.txt", std::chrono::seconds(10'000 - 250));
  write_file(out / "transcript_299.txt", std::string(400'000, 'y')); // exactly at the limit: read
  set_age(out / "transcript_299.txt", std::chrono::seconds(10'000 - 299));
  write_file(out / "transcript_x.txt.bak", "no");
  write_file(out / "Transcript_x.txt", "no");
  fs::create_directory(out / "transcript_dir.txt"); // the newest entry, but no file

  // The 300 newest entries are the folder and transcripts 300..002; the folder and the
  // oversized file are skipped and not replaced by older transcripts.
  const auto r = storage::read_all_transcripts();
  ASSERT_TRUE(r) << r.error();
  // Of the 300 places, the folder takes one and transcripts 300 down to 002 take 299. Dropping the
  // oversized 250 leaves 298, and 001 and 000 do not move up.
  ASSERT_EQ(r->size(), 298u);
  EXPECT_EQ(r->front(), "transcript_300.txt");
  EXPECT_EQ((*r)[1], std::string(400'000, 'y'));
  EXPECT_EQ(r->back(), "transcript_002.txt");
}

TEST_F(MeetingFiles, NamedParticipantsCountedAndOrdered) {
  auto participant = [](const char* name) {
    return json::Value{{"id", "p"}, {"name", name}, {"originalName", name}};
  };
  // Fills in the other fields as well, because an entry with too few of them makes the whole list
  // count as broken, as the next test shows with one that has only an id.
  auto meeting = [](json::Value participants) {
    return json::Value{{"id", "m"},
                       {"title", "t"},
                       {"date", "d"},
                       {"duration", "0:30"},
                       {"audioPath", ""},
                       {"status", "done"},
                       {"participants", std::move(participants)}};
  };
  const json::Value list = json::Value::array({
      meeting(json::Value::array({participant(" 山田\u3000"), participant("SPEAKER_01"),
                                  participant(""), participant("佐藤")})),
      meeting(json::Value::array({participant("山田"), participant("\u3000"), participant("Ａ"),
                                  participant("speaker_02")})),
  });
  write_file(storage::data_dir() / "meetings.json", json::write(list, json::Style::Pretty));

  const auto answer = storage::list_named_participants();
  // The name 山田 counts twice because surrounding spaces, including the full-width one, are trimmed
  // before counting. Blank names and SPEAKER_01 are dropped, while lower-case speaker_02 stays.
  // Higher counts come first and ties follow byte order: "s" is 0x73, "佐" starts with 0xE4 and "Ａ"
  // with 0xE5 or above.
  const std::vector<storage::NamedParticipantCount> expected = {
      {2, "山田"}, {1, "speaker_02"}, {1, "佐藤"}, {1, "Ａ"}};
  EXPECT_EQ(answer, expected);
  EXPECT_TRUE(json::write_as(answer, json::Style::Compact)
                  .starts_with(R"([{"count":2,"name":"山田"},{"count":1,"name":"speaker_02"})"));
}

TEST_F(MeetingFiles, NamedParticipantsMoveABrokenListAsideAsTheLoaderDoes) {
  const fs::path file = storage::data_dir() / "meetings.json";
  // Valid JSON, but the meeting lacks its other fields, so this exercises the check of the
  // structure and not only of the syntax.
  write_file(file, R"([{"id":"m"}])");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(storage::list_named_participants().empty());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[data-guard]"), std::string::npos);
  EXPECT_FALSE(fs::exists(file));
  std::vector<fs::path> moved;
  for (const auto& e : fs::directory_iterator(storage::data_dir()))
    if (e.path().filename().string().starts_with("meetings.json.corrupt_"))
      moved.push_back(e.path());
  // Exactly one copy is expected, with its bytes unchanged, so the user's data can still be
  // recovered by hand. The call after that finds no list at all and also answers with an empty
  // one.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(slurp(moved[0]), R"([{"id":"m"}])");
  EXPECT_TRUE(storage::list_named_participants().empty());
}

TEST_F(MeetingFiles, DeleteCaptureFilesOnlyScreenshotsDirectlyInTheOutputFolder) {
  for (const char* name : {"capture_1.jpg", "capture_2.png", "capture_1.jpeg", "shot.png",
                           "capture_3.PNG", "sub/capture_4.jpg"}) {
    write_file(out / name, "img");
  }
  write_file(tmp / "capture_5.jpg", "img");
  write_file(out / "capture_6.png", "img");

  // The count covers files actually removed. Paths that do not qualify and files already gone add
  // nothing and are not errors, so the second case gives 2 for three paths. The doubled slash
  // still counts as directly inside the folder.
  const struct {
    std::vector<std::string> paths;
    std::uint32_t count;
  } cases[] = {
      {{(tmp / "capture_5.jpg").string(), o("capture_1.jpeg"), o("shot.png"), o("capture_3.PNG"),
        o("sub/capture_4.jpg")},
       0},
      {{o("capture_1.jpg"), o("capture_gone.png"), out.string() + "//capture_2.png"}, 2},
      {{o("capture_1.jpg")}, 0},                                 // already gone
      {{o("capture_6.png") + std::string(1, '\0') + ".png"}, 0}, // cut at the NUL: another file
  };
  // The cases run in order and share the folder: the third expects 0 because the second has
  // already deleted capture_1.jpg.
  for (const auto& c : cases) {
    const auto r = storage::delete_capture_files(c.paths);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.count);
  }
  for (const char* kept :
       {"capture_1.jpeg", "shot.png", "capture_3.PNG", "sub/capture_4.jpg", "capture_6.png"})
    EXPECT_TRUE(fs::exists(out / kept)) << kept;
  EXPECT_TRUE(fs::exists(tmp / "capture_5.jpg"));
}

TEST_F(MeetingFiles, DeleteCaptureFilesReportsEachFailure) {
  fs::create_directory(out / "capture_d.png"); // not a file: unlink fails
  write_file(out / "capture_ok.png", "img");
  // The failing path comes first, so the removal of capture_ok.png shows that one failure does not
  // stop the rest, although the call as a whole reports an error.
  const auto r = storage::delete_capture_files({o("capture_d.png"), o("capture_ok.png")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("画面キャプチャを削除できませんでした (")) << r.error();
  EXPECT_EQ(r.error().find('\n'), std::string::npos);
  EXPECT_FALSE(fs::exists(out / "capture_ok.png"));
}

TEST_F(MeetingFiles, CommandsAnswerThroughTheRegistry) {
  tesmera::shell::CommandRegistry registry;
  tesmera::shell::register_meeting_file_commands(registry);
  // Follows a command through its stages: look it up by name, let prepare() take the arguments,
  // then run the callable it returns. A failure at any stage comes back as the error of the same
  // Answer type, so each expectation below is a single comparison.
  auto call = [&](const char* name, json::Value args) -> tesmera::shell::Answer {
    const auto* command = registry.find(name);
    if (!command)
      return std::unexpected(std::string("not registered"));
    auto prepared = command->prepare(tesmera::shell::Payload{std::move(args)}, {});
    if (!prepared)
      return std::unexpected(prepared.error());
    return (*prepared)();
  };
  write_file(out / "line_times_1.json", "[0,1.5,3]");
  // Answers are JSON text, so a save with nothing to return gives "null" and a string comes back
  // in quotes. The later reads depend on this file having been saved first.
  EXPECT_EQ(call("save_transcript", {{"path", o("transcript_1.txt")}, {"content", "あ"}}), "null");
  EXPECT_EQ(call("read_transcript", {{"path", o("transcript_1.txt")}}), R"("あ")");
  EXPECT_EQ(call("read_line_times", {{"transcriptPath", o("transcript_1.txt")}}), "[0.0,1.5,3.0]");
  EXPECT_EQ(call("read_line_times", {{"transcriptPath", o("notes.txt")}}), "null");
  // One path is null and the other is left out; both count as not given.
  EXPECT_EQ(call("read_speaker_samples", {{"embeddingsPath", nullptr}}), "{}");
  EXPECT_EQ(call("file_exists", {{"path", o("transcript_1.txt")}}), "true");
  EXPECT_EQ(call("read_all_transcripts", json::Value::object()), R"(["あ"])");
  EXPECT_EQ(call("list_named_participants", json::Value::object()), "[]");
  EXPECT_EQ(call("delete_capture_files", {{"paths", json::Value::array()}}), "0");
  // The refusal from storage passes through the registry with its text unchanged.
  EXPECT_EQ(call("save_summary", {{"path", (tmp / "x.txt").string()}, {"content", ""}}),
            std::unexpected(kOutside));
}
