/*
 * Runs preview cutting, cache cleaning, FLAC compression, level measuring and file reading on real
 * files below the fixture's `tmp` and `out` folders. The functions that cut and compress take
 * their tools as a job registry plus a program folder; program_folder() can replace ffmpeg or
 * ffprobe with a shell script, and runs() tells which tools were started. Tests therefore check
 * three things besides the answer: which tools ran, which files remain, and whether the registry
 * is empty again. The order of disk operations cannot be seen from the files, so one test traces a
 * child copy of this program and reads the system calls from the log.
 */
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "recording/audio_fixture.hpp"
#include "recording/wav_writer.hpp"
#include "shell/dispatcher.hpp"
#include "shell/register_commands.hpp"
#include "shell/startup.hpp"
#include "storage/records_meetings.hpp"

namespace tesmera::recording {
namespace {

using namespace testing;

// Sorted because directory iteration has no fixed order. The error code keeps a missing folder
// from throwing, so it gives the same empty list as an empty one.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PathCacheKey, SipHashOfTheTextAndAClosingByte) {
  // The hash is pinned because it begins the file name of a cached clip: with another hash, clips
  // already cached would no longer be found.
  EXPECT_EQ(path_cache_key("/tmp/meeting_1.wav"), "clip_b1f8d7512ad410b2_");
  EXPECT_EQ(path_cache_key(""), "clip_30406ea523c53def_");
}

class PreviewClip : public AudioTest {};

TEST_F(PreviewClip, CutsOnceThenAnswersFromTheCache) {
  const fs::path wav = out / "meeting_1.wav";
  make_tone(wav, 40);
  AudioJobRegistry jobs(platform::system_process_launcher());
  const AudioTools tools{jobs, program_folder()};

  auto clip = preview_clip(tools, wav.string(), 12.5, 30);
  ASSERT_TRUE(clip) << clip.error();
  // Start and end enter the name in hundredths of a second, so 12.5 becomes 1250 and 30 becomes
  // 3000.
  EXPECT_EQ(fs::path(*clip).filename(), path_cache_key(wav.string()) + "1250_3000.wav");
  EXPECT_EQ(fs::path(*clip).parent_path(), tmp / "data" / "cache" / "preview");
  // 30 - 12.5 = 17.5 s, delivered as 16 kHz mono with 16-bit samples.
  EXPECT_EQ(run_tool({"soxi", "-D", *clip}), "17.500000\n");
  EXPECT_EQ(run_tool({"soxi", "-r", *clip}), "16000\n");
  EXPECT_EQ(run_tool({"soxi", "-c", *clip}), "1\n");
  EXPECT_EQ(run_tool({"soxi", "-b", *clip}), "16\n");
  EXPECT_EQ(runs(), "ffmpeg\n");
  EXPECT_EQ(fs::status(*clip).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(preview_clip(tools, wav.string(), 12.5, 30), clip);
  EXPECT_EQ(runs(), "ffmpeg\n") << "a cached clip runs no tool";
  EXPECT_EQ(jobs.size(), 0u);

  // A different range gets its own clip. The limit is inclusive: 30.0 passes here, while 30.001 is
  // refused in the next test.
  ASSERT_TRUE(preview_clip(tools, wav.string(), 0, 30.0)) << "exactly 30 s is allowed";
}

TEST_F(PreviewClip, RefusesBadRangesAndSourcesBeforeAnyToolRuns) {
  const fs::path wav = out / "meeting_1.wav";
  make_tone(wav, 2);
  // A valid recording in the wrong place, so its location alone gets it refused until a saved
  // meeting names it.
  const fs::path elsewhere = tmp / "elsewhere" / "meeting_9.wav";
  make_tone(elsewhere, 2);
  AudioJobRegistry jobs(platform::system_process_launcher());
  const AudioTools tools{jobs, program_folder()};
  // Comparisons such as < and > are false for NaN, so a check that only refuses when start > end
  // would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string path;
    double start, end;
    std::string_view text;
  };
  // A range must start at 0 or later, run forward and last at most 30 s. Doubles near 1e17 lie 16
  // apart, so 1e17 + 16 is a distinct number and the length alone, 16 s, would pass. The concat:
  // and http: entries matter because ffmpeg takes such prefixes as protocols, not as file names.
  const Case cases[] = {
      {wav.string(), 0, 30.001, kBadPreviewRangeText},
      {wav.string(), 5, 5, kBadPreviewRangeText},
      {wav.string(), -1, 2, kBadPreviewRangeText},
      {wav.string(), nan, 2, kBadPreviewRangeText},
      {wav.string(), 1, nan, kBadPreviewRangeText},
      // 16 s apart, but 1e19 hundredths do not fit 64 bits.
      {wav.string(), 1e17, 1e17 + 16, kBadPreviewRangeText},
      {(out / "meeting_none.wav").string(), 0, 1, kRecordingMissingText},
      {out.string(), 0, 1, kRecordingMissingText},
      {elsewhere.string(), 0, 1, kRecordingMissingText},
      {"concat:" + wav.string(), 0, 1, kRecordingMissingText},
      {"http://127.0.0.1:9/meeting_1.wav", 0, 1, kRecordingMissingText},
      {(tmp / "data" / "settings.json").string(), 0, 1, kRecordingMissingText},
  };
  // Created so that this path is refused for what it is and not for being absent.
  write_file(tmp / "data" / "settings.json", "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.start) + " " + std::to_string(c.end));
    EXPECT_EQ(preview_clip(tools, c.path, c.start, c.end).error(), c.text);
  }
  EXPECT_EQ(runs(), "");
  EXPECT_EQ(jobs.size(), 0u);

  // An imported recording stays where the user chose it: once it is a saved meeting's
  // recording, it may be previewed.
  storage::MeetingData imported;
  imported.id = "m1";
  imported.audioPath = elsewhere.string();
  ASSERT_TRUE(storage::save_meetings({imported}));
  EXPECT_TRUE(preview_clip(tools, elsewhere.string(), 0, 1));
}

TEST_F(PreviewClip, FailingToolLeavesNoTemporary) {
  const fs::path wav = out / "meeting_1.wav";
  make_tone(wav, 2);
  AudioJobRegistry jobs(platform::system_process_launcher());
  // Writes half a file where it was told to, then fails.
  const AudioTools tools{jobs, program_folder("for a; do last=$a; done\n"
                                              "echo half > \"${last#file:}\"\nexit 1\n")};
  EXPECT_EQ(preview_clip(tools, wav.string(), 0, 1).error(), kPreviewFailedText);
  EXPECT_EQ(runs(), "ffmpeg\n");
  EXPECT_EQ(names_in(tmp / "data" / "cache" / "preview"), std::vector<std::string>{});
}

class PreviewCache : public AudioTest {};

TEST_F(PreviewCache, CleaningTakesOnlyEntriesPastTheAge) {
  const fs::path cache = preview_cache_dir();
  // The limit is strict: with a maximum of 86400 s, an entry of exactly that age stays and one of
  // 86401 s goes. The negative age puts a file one hour into the future, which must not count as
  // old.
  const std::pair<const char*, std::chrono::seconds> entries[] = {
      {"day", std::chrono::seconds(86400)},
      {"older", std::chrono::seconds(86401)},
      {"future", std::chrono::seconds(-3600)},
  };
  for (const auto& [name, age] : entries) {
    write_file(cache / name, "clip");
    tesmera::testing::set_age(cache / name, age);
  }
  shell::hooks::clean_preview_cache(86400); // what start-up runs
  EXPECT_EQ(names_in(cache), (std::vector<std::string>{"day", "future"}));
  fs::remove_all(cache);
  clean_preview_cache(0); // a missing cache is nothing to clean
}

TEST_F(PreviewCache, AsrCacheTextOfTheMeetingKey) {
  write_file(out / "asr_cache_5.b64", "  QUJD\n");
  // A cache file holding only white space counts as no cache, whereas white space around real text
  // is handed back unchanged.
  write_file(out / "asr_cache_6.b64", " \n\t");
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> text;
  };
  // The key is taken from the transcript or embeddings name: transcript_5.txt and
  // embeddings_5.json both lead to asr_cache_5.b64. Key 7 is well formed but has no cache file.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {(out / "transcript_5.txt").string(), "  QUJD\n"}, // not trimmed
      {(out / "embeddings_5.json").string(), "  QUJD\n"},
      {(out / "summary_5.txt").string(), std::nullopt}, // no meeting key
      {(out / "transcript_6.txt").string(), std::nullopt},
      {(out / "transcript_7.txt").string(), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_asr_cache(out, c.path), c.text) << c.path.value_or("(none)");
}

class Compression : public AudioTest {};

TEST_F(Compression, ReplacesTheWavWithAnEqualFlac) {
  // The upper-case extension must still be recognised, and it is replaced by a lower-case .flac.
  const fs::path wav = out / "meeting_x.WAV";
  make_tone(wav, 3);
  AudioJobRegistry jobs(platform::system_process_launcher());
  const AudioTools tools{jobs, program_folder()};
  // Measured now because a successful compression deletes the WAV.
  const double before = duration_of(wav);

  auto flac = compress_finished_audio(tools, wav.string());
  ASSERT_TRUE(flac) << flac.error();
  // The answer has two layers: an error when the work failed, and inside a success either the
  // FLAC's path or nothing when compression was declined or its result rejected.
  ASSERT_TRUE(*flac);
  EXPECT_EQ(**flac, (out / "meeting_x.flac").string());
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_NEAR(duration_of(**flac), before, 0.01);
  EXPECT_EQ(fs::status(**flac).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // A single name proves that both the WAV and the temporary file are gone.
  EXPECT_EQ(names_in(out), std::vector<std::string>{"meeting_x.flac"});
  EXPECT_EQ(jobs.size(), 0u);
}

// A recording cut off by a crash: the header says 1 s, the disk holds 2.5 s. The WAV is
// deleted after the conversion, so the FLAC must hold all of it.
TEST_F(Compression, ACrashedRecordingIsCompressedWhole) {
  const fs::path wav = out / "meeting_20260101_100000.wav";
  // 32,000 bytes are 16,000 samples of 2 bytes, or 1 s at 16 kHz. The loop below writes 40,000
  // samples, 80,000 bytes, which makes 2.5 s.
  const auto header = wav_header(32'000);
  std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
  for (int i = 0; i < 40'000; ++i) {
    const auto s = static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 16000));
    // Appends the sample in the machine's byte order, which has to be little-endian for the WAV to
    // be valid.
    bytes.append(reinterpret_cast<const char*>(&s), 2);
  }
  write_file(wav, bytes);
  AudioJobRegistry jobs(platform::system_process_launcher());
  const AudioTools tools{jobs, program_folder()};
  auto flac = compress_finished_audio(tools, wav.string());
  ASSERT_TRUE(flac && *flac) << (flac ? "declined" : flac.error());
  // A conversion that trusted the header would end at 1.0 s, and deleting the WAV would then lose
  // the other 1.5 s.
  EXPECT_NEAR(duration_of(**flac), 2.5, 0.01);
}

TEST_F(Compression, DeclinesWithoutRunningAnyTool) {
  make_tone(out / "meeting_a.wav", 1);
  write_file(out / "meeting_a.flac", "already");
  make_tone(tmp / "elsewhere" / "meeting_b.wav", 1);
  make_tone(out / "take_c.wav", 1);
  make_tone(out / "meeting_d.mp3", 1);
  AudioJobRegistry jobs(platform::system_process_launcher());
  const AudioTools tools{jobs, program_folder()};
  // Each path fails one condition: a FLAC of that name exists, the file lies outside the output
  // folder, its name does not start with meeting_, its extension is not .wav, or it does not
  // exist.
  for (const fs::path& p : {out / "meeting_a.wav", tmp / "elsewhere" / "meeting_b.wav",
                            out / "take_c.wav", out / "meeting_d.mp3", out / "meeting_none.wav"}) {
    SCOPED_TRACE(p);
    auto r = compress_finished_audio(tools, p.string());
    // Declining is a success without a path, so a caller can tell it from a failed conversion.
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::nullopt);
  }
  EXPECT_EQ(runs(), "");
}

TEST_F(Compression, RejectedResultKeepsTheWav) {
  struct Case {
    std::string name, ffmpeg, ffprobe;
  };
  // Each script replaces one tool and exits with 0, so the result has to be rejected by comparing
  // sizes or durations and not by an exit code. The second script tells the files apart by the
  // temporary name, answering 4.5 for *.tmp.flac and 3.0 for the recording.
  const Case cases[] = {
      // The "FLAC" comes out larger than the recording.
      {"larger", "for a; do last=$a; done\nhead -c 10000000 /dev/zero > \"${last#file:}\"\n", ""},
      // The durations differ by 1.5 s.
      {"durations", "",
       "for a; do last=$a; done\ncase \"$last\" in *.tmp.flac) echo 4.5;; *) echo 3.0;; esac\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = out / "meeting_x.wav";
    make_tone(wav, 3);
    AudioJobRegistry jobs(platform::system_process_launcher());
    const AudioTools tools{jobs, program_folder(c.ffmpeg, c.ffprobe)};
    auto r = compress_finished_audio(tools, wav.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::nullopt);
    // The rejected temporary must be gone as well, and the WAV must keep its name.
    EXPECT_EQ(names_in(out), std::vector<std::string>{"meeting_x.wav"});
  }
}

// Run by the test below, under strace, in a child copy of this program.
TEST(CompressionTraced, DISABLED_Compress) {
  // The parent hands over the path through the environment, which the traced child inherits.
  const char* wav = std::getenv("TESMERA_TRACED_WAV");
  ASSERT_NE(wav, nullptr);
  auto flac = compress_finished_audio(audio_tools(), wav);
  ASSERT_TRUE(flac && *flac);
}

TEST_F(Compression, FlacIsOnDiskBeforeTheWavIsDeleted) {
  const fs::path wav = out / "meeting_t.wav";
  make_tone(wav, 2);
  ScopedEnv traced("TESMERA_TRACED_WAV", wav.string());
  // The leak checker of a sanitizer build cannot run under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appended after the existing options because a later setting overrides an earlier one; with
  // none set, the value is just ":detect_leaks=0".
  ScopedEnv no_leak_check("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
  const fs::path log = tmp / "strace.log";
  // -f also follows threads and child processes, so calls made outside the main thread reach the
  // log too.
  run_tool({"strace", "-f", "-o", log.string(), "-e",
            "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat",
            platform::program_path().string(), "--gtest_also_run_disabled_tests",
            "--gtest_filter=CompressionTraced.DISABLED_Compress"});
  ASSERT_TRUE(fs::exists(out / "meeting_t.flac"));

  std::vector<std::string> steps; // the calls that matter, in order
  std::istringstream lines(slurp(log));
  for (std::string line; std::getline(lines, line);) {
    // An fsync line shows only a descriptor, so a sync of any file counts, while fdatasync does
    // not match this text. If strace splits a call into an unfinished and a resumed line, only the
    // first contains "fsync(", so the call is counted once.
    if (line.find("fsync(") != std::string::npos)
      steps.push_back("fsync");
    else if (line.find("rename") != std::string::npos &&
             line.find(".tmp.flac") != std::string::npos)
      steps.push_back("rename");
    else if (line.find("unlink") != std::string::npos &&
             line.find("meeting_t.wav") != std::string::npos)
      steps.push_back("unlink");
  }
  const auto rename = std::find(steps.begin(), steps.end(), "rename");
  ASSERT_NE(rename, steps.end()) << slurp(log);
  // Without an entry before the rename, the rename - 1 below would point outside the vector.
  ASSERT_NE(rename, steps.begin());
  // The FLAC's content has to be flushed before the rename gives it its final name; otherwise a
  // power loss could leave that name on incomplete data.
  EXPECT_EQ(*(rename - 1), "fsync");
  // The second fsync stands between the rename and the unlink, so the new name is durable before
  // the WAV goes. The comparison runs to the end of the list, so a further matching call after the
  // unlink would fail it too.
  EXPECT_EQ(std::vector<std::string>(rename, steps.end()),
            (std::vector<std::string>{"rename", "fsync", "unlink"}));
}

TEST(AudioLevels, ParsesTheLastOverallFigures) {
  struct Case {
    std::string report;
    std::optional<std::pair<double, double>> levels;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Later lines replace earlier ones, so the overall -6.0206 and -9.0309 win over the channel's
  // -1.5 and -3.0. This holds even if the last figure is unreadable: "nonsense" gives no result
  // instead of falling back to -2. Both figures are required, and a line ending in \r\n is
  // accepted.
  const Case cases[] = {
      {"[Parsed_astats_0 @ 0x1] Channel: 1\n[Parsed_astats_0 @ 0x1] Peak level dB: -1.5\r\n"
       "[Parsed_astats_0 @ 0x1] RMS level dB: -3.0\n[Parsed_astats_0 @ 0x1] Overall\n"
       "[Parsed_astats_0 @ 0x1] Peak level dB: -6.020600\n"
       "[Parsed_astats_0 @ 0x1] RMS level dB: -9.030900\n",
       std::pair(-6.0206, -9.0309)},
      {"Peak level dB: -inf\nRMS level dB: -inf\n", std::pair(-inf, -inf)},
      {"Peak level dB: -2\nRMS level dB: -4\nPeak level dB: nonsense\n", std::nullopt},
      // Up to a second label on the line; a plus sign is allowed.
      {"Peak level dB: -1 Peak level dB: 7\nRMS level dB: +0.5\n", std::pair(-1.0, 0.5)},
      {"Peak level dB: -2\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(parse_audio_levels(c.report), c.levels);
  }
}

class AudioLevelsRun : public AudioTest {};

TEST_F(AudioLevelsRun, MeasuresRealFiles) {
  const fs::path sine = tmp / "sine.wav", silence = tmp / "silence.wav", junk = tmp / "junk.wav";
  run_tool({"sox", "-D", "-n", "-r", "48000", "-b", "16", sine.string(), "synth", "2", "sine",
            "1000", "vol", "0.5"});
  // -D turns off dither, which could otherwise add noise; the samples stay exactly zero and the
  // level is minus infinity.
  run_tool({"sox", "-D", "-n", "-r", "48000", "-b", "16", silence.string(), "trim", "0", "1"});
  write_file(junk, "this is no audio at all");
  auto& launcher = platform::system_process_launcher();

  const auto levels = measure_audio_levels(launcher, "", sine);
  ASSERT_TRUE(levels);
  // Half of full scale is 20 * log10(0.5) = -6.02 dB, and a sine's RMS lies 3.01 dB below its
  // peak, giving -9.03.
  EXPECT_NEAR(levels->first, -6.02, 0.05);
  EXPECT_NEAR(levels->second, -9.03, 0.05);
  const auto quiet = measure_audio_levels(launcher, "", silence);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->first, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(quiet->second, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(measure_audio_levels(launcher, "", junk), std::nullopt);
}

class ReadAudioFile : public AudioTest {};

TEST_F(ReadAudioFile, AnswersOnlyFilesDirectlyInTheOutputFolder) {
  write_file(out / "meeting_1.wav", "RIFF");
  write_file(out / "sub" / "meeting_2.wav", "RIFF");
  write_file(tmp / "data" / "settings.json", "{\"slackWebhookUrl\":\"secret\"}");
  // The link lies directly in the output folder and is named like a recording, but it leads to the
  // settings, so checking its own path alone would let it through.
  fs::create_symlink(tmp / "data" / "settings.json", out / "meeting_link.wav");
  EXPECT_EQ(read_audio_file((out / "meeting_1.wav").string()),
            (std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}));
  // The path with ".." begins with the output folder yet leaves it, and `out` itself is a folder,
  // not a file.
  for (const fs::path& p :
       {out / "sub" / "meeting_2.wav", tmp / "data" / "settings.json", out / "meeting_link.wav",
        out / ".." / "settings.json", out, out / "missing.wav"}) {
    SCOPED_TRACE(p);
    const auto r = read_audio_file(p.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("音声ファイルの読み込みに失敗: ")) << r.error();
  }
}

// The page never calls it, so it is tried as the dispatcher runs it: a recording of the output
// folder that is gone says so, while places outside stay refused whether they exist or not.
TEST_F(ReadAudioFile, ThroughTheDispatcherAMissingRecordingIsNotFoundAndOutsideIsRefused) {
  shell::CommandRegistry registry;
  shell::register_audio_commands(registry);
  shell::TaskLoop loop;
  shell::Dispatcher dispatcher(registry, loop, shell::Injected{});
  write_file(out / "meeting_1.wav", "RIFF");
  write_file(tmp / "elsewhere.wav", "RIFF");
  // One text serves for existing and missing files outside the folder, so the answer does not
  // reveal which of them exist. A subfolder of the output folder counts as outside here.
  const std::string refused = "音声ファイルの読み込みに失敗: Permission denied (os error 13)";
  struct Case {
    fs::path path;
    // A success is JSON text: the file's bytes as numbers, so "RIFF" becomes [82,73,70,70].
    shell::Answer answer;
  } cases[] = {
      {out / "meeting_1.wav", "[82,73,70,70]"},
      {out / "meeting_gone.wav",
       std::unexpected("音声ファイルの読み込みに失敗: No such file or directory (os error 2)")},
      {tmp / "elsewhere.wav", std::unexpected(refused)},
      {tmp / "elsewhere_gone.wav", std::unexpected(refused)},
      {out / "sub" / "meeting_gone.wav", std::unexpected(refused)},
  };
  for (const Case& c : cases) {
    json::Value args = json::Value::object();
    args["path"] = c.path.string();
    EXPECT_EQ(shell::call_command(dispatcher, loop, "read_audio_file", shell::Payload(args)),
              c.answer)
        << c.path;
  }
}

} // namespace
} // namespace tesmera::recording
