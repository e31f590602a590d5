// Name rules that tie a meeting's files together: spools, .wav/.flac twins, recording
// identity, meeting keys and the names that belong with a set of paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recording/audio_names.hpp"
#include "storage/data_dir.hpp"
#include "storage/meeting_files.hpp"
#include "storage/meeting_paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tesmera::testing::ScopedEnv;
using tesmera::testing::TempDir;
namespace recording = tesmera::recording;
namespace storage = tesmera::storage;

// A name passes only with the lower-case "meeting_" prefix and a whole .sck-mic.f32 or
// .sck-system.f32 suffix. Nothing need stand between the two, so "meeting_.sck-mic.f32" is the
// shortest microphone spool name, while an empty name is simply no spool.
TEST(NameRules, CaptureSpoolNames) {
  const struct {
    const char* name;
    bool spool;
  } cases[] = {
      {"meeting_a.sck-mic.f32", true},
      {"meeting_a.sck-system.f32", true},
      {"meeting_.sck-mic.f32", true},
      {"meeting_a.wav", false},
      {"other.sck-mic.f32", false},
      {"meeting_a.SCK-MIC.F32", false},
      {"Meeting_a.sck-mic.f32", false},
      // The prefix and the suffix may not share characters.
      {"meeting_sck-mic.f32", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(recording::is_capture_spool_name(c.name), c.spool) << c.name;
}

// An extension of .wav or .flac is matched without regard to case. The path stays as written and
// its twin, with a lower-case extension, follows directly: "X/Meeting.Flac" gives "X/Meeting.wav"
// next. Other paths pass through alone and empty strings are dropped.
TEST(NameRules, AudioPathVariants) {
  const struct {
    std::vector<std::string> in;
    // Compared as a vector, so order and repeats count: "a.wav" given twice yields four entries,
    // not two.
    std::vector<std::string> out;
  } cases[] = {
      {{"a.WAV", "", "b.mp3"}, {"a.WAV", "a.flac", "b.mp3"}},
      {{"/o/meeting_1.flac"}, {"/o/meeting_1.flac", "/o/meeting_1.wav"}},
      {{"X/Meeting.Flac", "x.wav"}, {"X/Meeting.Flac", "X/Meeting.wav", "x.wav", "x.flac"}},
      {{"a.wav", "a.wav"}, {"a.wav", "a.flac", "a.wav", "a.flac"}},
      {{".wav"}, {".wav", ".flac"}},
      {{"wav", "a.wavx"}, {"wav", "a.wavx"}},
      {{}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(recording::expand_audio_path_variants(c.in), c.out);
}

// Two recordings are the same when their keys are equal: the resolved folder plus the name without
// .wav or .flac. No audio file is created here, so the answers depend on the folders and names
// alone.
TEST(NameRules, AudioJobKeyAndSameAudioFile) {
  TempDir tmp;
  fs::create_directories(tmp / "X");
  fs::create_directory_symlink(tmp / "X", tmp / "L");
  // The temporary folder may itself lie behind a link, so the expected keys start from the
  // resolved path and not from tmp / "X".
  const fs::path canonical_x = fs::canonical(tmp / "X");

  EXPECT_EQ(recording::audio_job_key(tmp / "X" / "meeting_2.WAV"), canonical_x / "meeting_2");
  // An .mp3 has no twin, so its extension stays part of the key. That is what keeps meeting_2.mp3
  // apart from meeting_2.wav in the table below.
  EXPECT_EQ(recording::audio_job_key(tmp / "X" / "meeting_2.mp3"), canonical_x / "meeting_2.mp3");
  // A folder that does not exist leaves the path as given, extension removed.
  EXPECT_EQ(recording::audio_job_key(tmp / "none" / "meeting_3.flac"), tmp / "none" / "meeting_3");
  // A bare name has no folder to resolve; the key stays relative and is not joined to the working
  // directory.
  EXPECT_EQ(recording::audio_job_key("meeting_4.wav"), fs::path("meeting_4"));

  // Only the extension ignores case: "Meeting_2" and "meeting_2" are different recordings. The
  // same name in another folder differs too, even when that folder does not exist.
  const struct {
    fs::path a, b;
    bool same;
  } cases[] = {
      {tmp / "X" / "meeting_2.WAV", tmp / "X" / "meeting_2.flac", true},
      {tmp / "X" / "meeting_2.wav", tmp / "L" / "meeting_2.flac", true}, // through a link
      {tmp / "X" / "meeting_2.wav", tmp / "X" / "./meeting_2.wav", true},
      {tmp / "X" / "meeting_2.wav", tmp / "X" / "meeting_2.mp3", false},
      {tmp / "X" / "meeting_2.wav", tmp / "X" / "Meeting_2.wav", false},
      {tmp / "X" / "meeting_2.wav", tmp / "none" / "meeting_2.wav", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recording::is_same_audio_file(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // The in-memory form a deletion uses agrees, either way round.
    EXPECT_EQ(recording::AudioKeySet({c.b.string()}).contains(c.a.string()), c.same) << c.a;
    // With the roles swapped, each spelling is once stored in the set and once looked up, so both
    // sides must reduce a path to its key in the same way.
    EXPECT_EQ(recording::AudioKeySet({c.a.string()}).contains(c.b.string()), c.same) << c.b;
  }
}

// The key is what stands between a known prefix and the final extension, so "transcript_a.b.txt"
// gives "a.b". An empty key counts as none. Line times and the ASR cache give no key, although
// DerivedFileNames lists them among a transcript's companions.
TEST(NameRules, DerivedFileKey) {
  const struct {
    const char* path;
    std::optional<std::string> key;
  } cases[] = {
      {"/o/transcript_20250107_101500.txt", "20250107_101500"},
      {"/o/embeddings_20250107_101500.json", "20250107_101500"},
      {"suggestions_k.json", "k"},
      {"/o/speaker_samples_k.json", "k"},
      {"/o/transcript_cloud_x.txt", "cloud_x"},
      {"/o/transcript_a.b.txt", "a.b"},
      {"/o/transcript_.txt", std::nullopt},
      {"/o/line_times_a.json", std::nullopt},
      {"/o/asr_cache_a.b64", std::nullopt},
      {"/o/summary_a.txt", std::nullopt},
      {"/o/Transcript_a.txt", std::nullopt},
      {"/o/..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(storage::derived_file_key(c.path), c.key) << c.path;
}

// A transcript brings in the five other files with its key. A meeting_ or upload_ name brings its
// two spools, named without the audio extension. A summary stands alone, and line times or an ASR
// cache yield nothing by themselves. Paths outside the output folder, or in a folder beneath it,
// yield nothing.
TEST(NameRules, DerivedFileNames) {
  TempDir tmp;
  // Must be set before output_dir() is asked, or `out` would not lie under the temporary folder.
  ScopedEnv data("TESMERA_DATA_DIR", (tmp / "data").string());
  const std::string out = storage::output_dir().string();
  using Names = std::set<std::string>;
  const struct {
    std::vector<std::string> paths;
    // A set of bare file names: two spellings of one path, as in the last case, leave a single
    // entry.
    Names names;
  } cases[] = {
      {{out + "/transcript_7.txt"},
       {"asr_cache_7.b64", "embeddings_7.json", "line_times_7.json", "speaker_samples_7.json",
        "suggestions_7.json", "transcript_7.txt"}},
      {{out + "/meeting_20250107_101500.wav"},
       {"meeting_20250107_101500.sck-mic.f32", "meeting_20250107_101500.sck-system.f32",
        "meeting_20250107_101500.wav"}},
      {{out + "/upload_"}, {"upload_", "upload_.sck-mic.f32", "upload_.sck-system.f32"}},
      {{out + "/summary_7.txt"}, {"summary_7.txt"}},
      {{out + "/line_times_7.json"}, {}},
      {{out + "/asr_cache_7.b64"}, {}},
      {{(tmp / "elsewhere" / "transcript_7.txt").string()}, {}},
      {{out + "/sub/meeting_1.wav"}, {}},
      {{""}, {}},
      // Separators written differently still name the output folder.
      {{out + "//./summary_8.txt", out + "/summary_8.txt"}, {"summary_8.txt"}},
  };
  // The failure message reads paths.front(), so each case needs at least one path; that is why the
  // blank input is written as {""}.
  for (const auto& c : cases)
    EXPECT_EQ(storage::derived_file_names(c.paths), c.names) << c.paths.front();
}

// The filters differ in strictness: "embeddings_" passes on its prefix alone, while a transcript
// text also needs to end in .txt. The numbered kinds want digits, so transcript_a.txt is a
// transcript text but not a numbered one. A name with the byte 0xff is refused despite its good
// prefix.
TEST(NameRules, FileNameFilters) {
  const struct {
    const char* name;
    // Each row below gives its values in this order. Only transcript_1.txt sets two of them, since
    // a numbered transcript is also a transcript text.
    bool embeddings, suggestions, numbered_transcript, numbered_summary, transcript_text,
        process_log;
  } cases[] = {
      {"embeddings_", true, false, false, false, false, false},
      {"suggestions_x.json", false, true, false, false, false, false},
      {"transcript_1.txt", false, false, true, false, true, false},
      {"transcript_a.txt", false, false, false, false, true, false},
      {"transcript_", false, false, false, false, false, false},
      {"transcript_.txt", false, false, false, false, true, false},
      {"transcript_x.txt.bak", false, false, false, false, false, false},
      {"Transcript_x.txt", false, false, false, false, false, false},
      {"summary_9.txt", false, false, false, true, false, false},
      {"summary_", false, false, false, false, false, false},
      {"process_1.log", false, false, false, false, false, true},
      {"embeddings_\xff", false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // The test creates none of these files, so the entry has only its path to offer and the
    // filters must decide by name.
    const fs::directory_entry e(fs::path("/o") / c.name);
    EXPECT_EQ(storage::is_embeddings_file(e), c.embeddings) << c.name;
    EXPECT_EQ(storage::is_suggestions_file(e), c.suggestions) << c.name;
    EXPECT_EQ(storage::is_numbered_transcript_file(e), c.numbered_transcript) << c.name;
    EXPECT_EQ(storage::is_numbered_summary_file(e), c.numbered_summary) << c.name;
    EXPECT_EQ(storage::is_transcript_text_file(e), c.transcript_text) << c.name;
    EXPECT_EQ(storage::is_process_log_name(e), c.process_log) << c.name;
  }
}
