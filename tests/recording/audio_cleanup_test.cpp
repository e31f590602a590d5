/*
 * Tests the two ways audio leaves the output folder, the sweep of old recordings and the deletion
 * of one meeting's files, along with the storage totals. Where files are removed, the folder's
 * sorted listing is compared with the names that should be left, so a file wrongly kept shows as
 * well as one wrongly deleted. Several deletion tests also hold a job lease on the recording,
 * because deleting has to stop the work on it while work on kept paths goes on.
 */
#include <time.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fake/child_process_fake.hpp"
#include "recording/audio_cleanup.hpp"
#include "recording/audio_fixture.hpp"
#include "shell/dispatcher.hpp"
#include "shell/register_commands.hpp"
#include "storage/meeting_files.hpp"
#include "storage/records_meetings.hpp"

namespace tesmera::recording {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Sorted because directory order is unspecified. A missing folder gives an empty list through ec,
// not an exception.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The local date `days` days before today, written with `sep`.
std::string days_ago(int days, char sep = '-') {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  // mktime normalises a day out of range: 10 March less 30 is day -20, which becomes 8 February in
  // a common year. Noon keeps a daylight-saving shift from moving the date.
  t.tm_mday -= days;
  t.tm_hour = 12;
  std::mktime(&t);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d%c%02d%c%02dT09:00:00", t.tm_year + 1900, sep,
                t.tm_mon + 1, sep, t.tm_mday);
  return buffer;
}

storage::MeetingData meeting(std::string id, std::string date, fs::path audio,
                             std::string status = "done") {
  storage::MeetingData m;
  m.id = std::move(id);
  m.date = std::move(date);
  m.audioPath = audio.string();
  m.status = std::move(status);
  return m;
}

class Cleanup : public AudioTest {
protected:
  Cleanup() { ::tzset(); }
  ~Cleanup() override { ::tzset(); }
  // Members are built before the constructor body runs, so tzset there reads this zone and not the
  // machine's.
  ScopedEnv tz{"TZ", "Asia/Tokyo"};

  // With spools, a recording is three files of 8 + 4 + 2 = 14 bytes; the sums in the tests build
  // on that.
  void recording(const std::string& stem, bool spools = true) {
    write_file(out / (stem + ".wav"), "RIFFdata");
    if (spools) {
      write_file(out / (stem + ".sck-system.f32"), "1234");
      write_file(out / (stem + ".sck-mic.f32"), "12");
    }
  }
};

TEST_F(Cleanup, TakesOldFinishedMeetingsOfTheOutputFolderOnly) {
  recording("meeting_30");
  recording("meeting_29");
  recording("meeting_slash");
  recording("meeting_busy");
  recording("meeting_undated");
  write_file(tmp / "imports" / "talk.wav", "mine");
  // One case per meeting at a limit of 30 days: a is exactly 30 days old and goes, b at 29 stays.
  // c goes, so dates with slashes are understood. d is still processing, e has no readable date
  // and f lies outside the output folder, so those three stay.
  ASSERT_TRUE(storage::save_meetings({
      meeting("a", days_ago(30), out / "meeting_30.wav"),
      meeting("b", days_ago(29), out / "meeting_29.wav"),
      meeting("c", "2024/05/01 10:00", out / "meeting_slash.wav"),
      meeting("d", days_ago(400), out / "meeting_busy.wav", "processing"),
      meeting("e", "someday", out / "meeting_undated.wav"),
      meeting("f", days_ago(400), tmp / "imports" / "talk.wav"),
  }));
  write_file(out / "converted_meeting_1.0-1.tmp.flac", "123");
  write_file(out / "converted_meeting_2.0-1.tmp.flac", "1234");
  write_file(out / "converted_meeting_3.0-1.tmp.flac", "12345");
  // Conversions go by file age, not by a meeting's date: 3599 s is kept, 3600 s goes, and so does
  // a file with a negative age, dated in the future.
  tesmera::testing::set_age(out / "converted_meeting_1.0-1.tmp.flac", 3599s);
  tesmera::testing::set_age(out / "converted_meeting_2.0-1.tmp.flac", 3600s);
  tesmera::testing::set_age(out / "converted_meeting_3.0-1.tmp.flac", -600s);

  auto r = cleanup_old_audio(30);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted_count, 8u);                     // 2 recordings + 4 spools + 2 conversions
  EXPECT_EQ(r->freed_bytes, 2 * (8 + 4 + 2) + 4 + 5u); // sizes as read before deleting
  EXPECT_EQ(names_in(out),
            (std::vector<std::string>{"converted_meeting_1.0-1.tmp.flac", "meeting_29.sck-mic.f32",
                                      "meeting_29.sck-system.f32", "meeting_29.wav",
                                      "meeting_busy.sck-mic.f32", "meeting_busy.sck-system.f32",
                                      "meeting_busy.wav", "meeting_undated.sck-mic.f32",
                                      "meeting_undated.sck-system.f32", "meeting_undated.wav"}));
  EXPECT_TRUE(fs::exists(tmp / "imports" / "talk.wav")) << "the user's own file stays";

  // No date test at all with 0: the undated and the recent meeting go too.
  r = cleanup_old_audio(0);
  ASSERT_TRUE(r);
  // Two recordings of three files each. A limit of 0 lifts only the date test: the meeting being
  // processed, the young conversion and the file outside the folder still stay.
  EXPECT_EQ(r->deleted_count, 6u);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{
                               "converted_meeting_1.0-1.tmp.flac", "meeting_busy.sck-mic.f32",
                               "meeting_busy.sck-system.f32", "meeting_busy.wav"}));
  EXPECT_TRUE(fs::exists(tmp / "imports" / "talk.wav"));
}

TEST_F(Cleanup, CutoffBeforeEveryDateTakesNoDatedMeeting) {
  recording("meeting_old", false);
  ASSERT_TRUE(storage::save_meetings({meeting("a", "0001-01-01", out / "meeting_old.wav")}));
  // The largest 32-bit count, nearly 12 million years, puts the cutoff far before year 1; the date
  // arithmetic must not wrap round and make this meeting look old.
  auto r = cleanup_old_audio(4294967295u);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deleted_count, 0u);
  EXPECT_TRUE(fs::exists(out / "meeting_old.wav"));
}

TEST_F(Cleanup, UnreadableMeetingListFailsAndUnparsableOneCountsAsEmpty) {
  // A folder in the list's place makes the read itself fail, unlike the broken text below, which
  // can be read but not parsed.
  fs::create_directories(tmp / "data" / "meetings.json");
  EXPECT_EQ(cleanup_old_audio(0).error(), kMeetingsReadFailedText);
  fs::remove(tmp / "data" / "meetings.json");
  write_file(tmp / "data" / "meetings.json", "{not json");
  EXPECT_TRUE(cleanup_old_audio(0));
}

TEST_F(Cleanup, StorageInfoCountsRecordingsConversionsAndSpools) {
  write_file(out / "meeting_1.sck-mic.f32", "1234");
  write_file(out / "meeting_1.WAV", "12");
  write_file(out / "meeting_1.txt", "12");
  write_file(out / "meeting_2.flac", "123");
  write_file(out / "converted_x.mp3", "12345");
  write_file(out / "transcript_1.txt", "1");
  fs::create_directories(out / "meeting_dir.wav");
  const auto info = get_audio_storage_info();
  // The three are the spool, the FLAC and the MP3: 4 + 3 + 5 = 12 bytes. The upper-case .WAV, the
  // text files and the folder named like a recording don't count.
  EXPECT_EQ(info.file_count, 3u);
  EXPECT_EQ(info.total_bytes, 12u);
}

class DeleteMeeting : public AudioTest {
protected:
  void touch(const std::vector<std::string>& names) {
    for (const auto& n : names)
      write_file(out / n, "x");
  }
  // In sorted order, so the list compares directly with names_in.
  std::vector<std::string> run_names(const std::string& key) {
    return {"asr_cache_" + key + ".b64",    "embeddings_" + key + ".json",
            "line_times_" + key + ".json",  "speaker_samples_" + key + ".json",
            "suggestions_" + key + ".json", "transcript_" + key + ".txt"};
  }
  std::string o(const std::string& name) const { return (out / name).string(); }
};

TEST_F(DeleteMeeting, KeptPathsKeepTheirFilesAndJobs) {
  // Two meetings share the run of key 7; the deleted one's recording goes with its spools.
  touch(run_names("7"));
  touch({"meeting_7.wav", "meeting_7.sck-mic.f32", "summary_7.txt"});
  // The recording, its spool and the summary go. The transcript is in both lists and keeping wins,
  // which also protects the other five files of run 7.
  auto n = delete_meeting_files({o("transcript_7.txt"), o("meeting_7.wav"), o("summary_7.txt")},
                                {o("transcript_7.txt")});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(names_in(out), run_names("7"));

  // A kept FLAC keeps its WAV twin, their spools and the jobs working on them.
  for (const auto& f : fs::directory_iterator(out))
    fs::remove(f.path());
  touch({"meeting_a.wav", "meeting_a.flac", "meeting_a.sck-system.f32", "summary_a.txt"});
  AudioJobLease job(audio_jobs(), out / "meeting_a.wav");
  // Only the summary goes: the kept FLAC shares its stem with the WAV and so covers it, and the
  // empty path counts for nothing.
  n = delete_meeting_files({o("meeting_a.wav"), o("summary_a.txt"), ""}, {o("meeting_a.flac")});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"meeting_a.flac", "meeting_a.sck-system.f32",
                                                     "meeting_a.wav"}));
  EXPECT_TRUE(audio_jobs().with_live_job(job.id(), [] {
    return std::expected<int, std::string>(1);
  })) << "the kept recording's job was not stopped";
}

// Whether a kept path covers the deleted recording is told by the recording's resolved place:
// folders through links and "..", the name as written (only .wav/.flac in any case set aside).
// Run as the page runs it, through the dispatcher, which keeps it off the window's thread.
TEST_F(DeleteMeeting, KeptPathsCoverARecordingThroughLinksAndDotsButNotAnotherCase) {
  shell::CommandRegistry registry;
  shell::register_audio_commands(registry);
  shell::TaskLoop loop;
  shell::Dispatcher dispatcher(registry, loop, shell::Injected{});
  fs::create_directories(out / "sub");
  fs::create_directory_symlink(out, tmp / "link");
  const std::string link = (tmp / "link").string();
  // link leads to out, so link/meeting_a.wav is the recording itself, while link/.. is the parent
  // of out and names another place. An empty kept path covers nothing.
  const struct {
    std::string deleted, kept;
    bool job_kept;
  } cases[] = {
      {o("meeting_a.wav"), o("meeting_a.flac"), true},
      {o("meeting_a.wav"), link + "/meeting_a.wav", true},
      {link + "/meeting_a.FLAC", o("meeting_a.wav"), true},
      {o("meeting_a.wav"), o("sub/../meeting_a.WAV"), true},
      {o("meeting_a.wav"), o("sub/../../" + out.filename().string() + "/meeting_a.wav"), true},
      {o("meeting_a.wav"), o("Meeting_a.wav"), false},
      {o("meeting_a.wav"), o("meeting_a.mp3"), false},
      {o("meeting_a.wav"), o("sub/meeting_a.wav"), false},
      {o("meeting_a.wav"), link + "/../meeting_a.wav", false},
      {o("meeting_a.wav"), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted + " kept by " + c.kept);
    // A new job for each row, as a row with job_kept false ends its job. The recording is not
    // written in this test, so its path must resolve without the file.
    AudioJobLease job(audio_jobs(), out / "meeting_a.wav");
    json::Value args = json::Value::object();
    args["paths"] = json::Value::array({c.deleted});
    args["keepPaths"] = json::Value::array({c.kept});
    const shell::Answer n =
        shell::call_command(dispatcher, loop, "delete_meeting_files", shell::Payload(args));
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(bool(audio_jobs().with_live_job(job.id(),
                                              [] { return std::expected<int, std::string>(1); })),
              c.job_kept);
  }
}

TEST_F(DeleteMeeting, ClipsAndConversionsOfTheRecordingGoToo) {
  touch({"meeting_b.WAV", "converted_meeting_b.3-77.tmp.flac", "converted_meeting_b.x-1.tmp.flac",
         "converted_meeting_bb.1-1.tmp.flac"});
  const fs::path cache = preview_cache_dir();
  // Clips are keyed by the path of their recording. Those under the FLAC twin's key go too, though
  // only the WAV is named for deletion.
  write_file(cache / (path_cache_key(o("meeting_b.flac")) + "0_100.wav"), "clip");
  write_file(cache / (path_cache_key(o("meeting_b.WAV")) + "0_200.wav"), "clip");
  write_file(cache / (path_cache_key(o("meeting_c.wav")) + "0_100.wav"), "clip");
  auto n = delete_meeting_files({o("meeting_b.WAV")}, {});
  ASSERT_TRUE(n) << n.error();
  // The WAV, the conversion 3-77 and two clips. x-1 stays, having a letter where 3-77 has a
  // number, and so does meeting_bb, whose stem only begins with meeting_b.
  EXPECT_EQ(*n, 4u);
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"converted_meeting_b.x-1.tmp.flac",
                                                     "converted_meeting_bb.1-1.tmp.flac"}));
  EXPECT_EQ(names_in(cache).size(), 1u);
  EXPECT_EQ(delete_meeting_files({o("meeting_b.WAV")}, {}), 0u) << "gone is no error";
}

TEST_F(DeleteMeeting, JobThatCannotBeStoppedKeepsEveryFile) {
  touch({"meeting_c.wav", "transcript_c.txt"});
  platform::FakeProcessLauncher fake;
  platform::FakeChildScript stuck;
  stuck.polls_before_exit = -1;
  stuck.kill_error = "Operation not permitted (os error 1)";
  fake.push(stuck);
  AudioJobRegistry jobs(fake);
  AudioJobLease job(jobs, out / "meeting_c.wav");
  // Declared after jobs and job: a future from std::async waits for its thread when destroyed, and
  // the thread uses both.
  auto owner = std::async(std::launch::async, [&] {
    return jobs.run_audio_job({"ffmpeg", {}, false, false}, job.id(), false);
  });
  // Cancelling has to meet a started process; before that there is no kill that could fail.
  while (fake.started().empty())
    std::this_thread::sleep_for(1ms);
  auto r = cancel_audio_jobs_for_paths(jobs, {o("meeting_c.wav")},
                                       {o("meeting_c.wav"), o("transcript_c.txt")}, {}, out);
  EXPECT_EQ(r.error(), "音声の生成を停止できませんでした (Operation not permitted (os error 1))");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"meeting_c.wav", "transcript_c.txt"}));
  // The thread running the tool is released even though the kill failed, and get hands back its
  // stop error.
  EXPECT_EQ(owner.get().error(), kJobStoppedText);
}

TEST_F(DeleteMeeting, DeletingDuringACompressionStopsIt) {
  const fs::path wav = out / "meeting_slow.wav";
  make_tone(wav, 2);
  // A slow ffmpeg: writes part of its output, notes its process id, then takes its time.
  const AudioTools tools{audio_jobs(), program_folder("for a; do last=$a; done\n"
                                                      "echo partial > \"${last#file:}\"\n"
                                                      "echo $$ > '" +
                                                      (tmp / "pid").string() +
                                                      "'\n"
                                                      "sleep 30\n")};
  auto compression =
      std::async(std::launch::async, [&] { return compress_finished_audio(tools, wav.string()); });
  // The shell creates the pid file before echo fills it, so its existence alone is not enough.
  while (!fs::exists(tmp / "pid") || tesmera::testing::slurp(tmp / "pid").empty())
    std::this_thread::sleep_for(5ms);
  const std::string pid = tesmera::testing::slurp(tmp / "pid");

  auto n = delete_meeting_files({wav.string()}, {});
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u) << "the WAV; the temporary went with the stopped job";
  const auto answer = compression.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kJobStoppedText);
  EXPECT_EQ(names_in(out), std::vector<std::string>{});
  // substr drops the newline echo put after the id. A killed process keeps its /proc entry until
  // it is waited for, so an empty read shows that it was reaped as well.
  const std::string stat =
      tesmera::testing::slurp("/proc/" + pid.substr(0, pid.size() - 1) + "/stat");
  EXPECT_TRUE(stat.empty()) << "the tool still runs: " << stat;
}

} // namespace
} // namespace tesmera::recording
