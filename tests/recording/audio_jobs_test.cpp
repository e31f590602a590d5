/*
 * Exercises the lookup of audio tools and the registry that tracks audio jobs, with a fake
 * launcher where no process may start or a kill must fail, and the system launcher where real
 * children are needed. A job is registered, mostly through a lease, given its source and output
 * with set_audio_job_output, then run by its owner with run_audio_job. A stop comes from another
 * thread, which holds the registry lock and names jobs by a key made from the recording's path. A
 * stopped job's entry outlives its process and goes only when the owner releases it.
 */
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fake/child_process_fake.hpp"
#include "recording/audio_jobs.hpp"
#include "recording/audio_names.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::recording {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Sleeps far longer than the test that runs it waits, so it ends early only by being killed.
platform::ChildCommand sleeper() {
  return {"/bin/sleep", {"30"}, false, false};
}

TEST(LocateAudioTool, PrefersTheProgramFolderThenTheBareName) {
  TempDir dir;
  const fs::path app = dir / "app";
  fs::create_directories(app / "ffmpeg"); // the folder alone is no tool
  EXPECT_EQ(locate_audio_tool("ffmpeg", app), "ffmpeg");
  EXPECT_EQ(locate_audio_tool("ffprobe", ""), "ffprobe");
  write_file(app / "ffprobe", "");
  EXPECT_EQ(locate_audio_tool("ffprobe", app), (app / "ffprobe").string());
  // Both places now hold a tool, and the copy inside the ffmpeg folder wins over the one beside
  // it.
  write_file(app / "ffmpeg" / "ffprobe", "");
  EXPECT_EQ(locate_audio_tool("ffprobe", app), (app / "ffmpeg" / "ffprobe").string());
}

TEST(AudioJobRegistry, IdsCountFromOneAndReleaseRemovesTheEntry) {
  platform::FakeProcessLauncher fake;
  AudioJobRegistry jobs(fake);
  EXPECT_EQ(jobs.register_audio_job("/x/meeting_1.wav"), 1u);
  EXPECT_EQ(jobs.register_audio_job("/x/meeting_1.wav"), 2u);
  jobs.cancel_audio_job(1);
  jobs.cancel_audio_job(1); // a second release finds nothing
  EXPECT_FALSE(jobs.contains(1));
  EXPECT_TRUE(jobs.contains(2));
}

TEST(AudioJobRegistry, JobStoppedBeforeItsProcessNeverStartsOne) {
  TempDir dir;
  write_file(dir / "meeting_1.wav", "RIFF");
  platform::FakeProcessLauncher fake;
  AudioJobRegistry jobs(fake);
  AudioJobLease lease(jobs, dir / "meeting_1.wav");
  {
    auto held = jobs.lock();
    // The lease was taken for meeting_1.wav, yet the key of meeting_1.FLAC reaches it: the
    // extension and its case play no part in the key.
    const auto out = jobs.stop_jobs_with_keys(held, {audio_job_key(dir / "meeting_1.FLAC")});
    EXPECT_TRUE(out.lines.empty());
    EXPECT_FALSE(out.stop_failed);
  }
  EXPECT_EQ(jobs.set_audio_job_output(lease.id(), dir / "meeting_1.wav", dir / "t").error(),
            kJobStoppedText);
  EXPECT_EQ(jobs.run_audio_job({"ffmpeg", {}, false, false}, lease.id(), false).error(),
            kJobStoppedText);
  // This call answers a different text from the two above, and the callback's value 1 is dropped.
  EXPECT_EQ(
      jobs.with_live_job(lease.id(), [] { return std::expected<int, std::string>(1); }).error(),
      kMeetingDeletedText);
  EXPECT_TRUE(fake.started().empty());
}

TEST(AudioJobRegistry, StopWhileRunningKillsDeletesOutputAndKeepsEntryForTheOwner) {
  TempDir dir;
  write_file(dir / "meeting_2.wav", "RIFF");
  const fs::path output = dir / "converted_meeting_2.0-1.tmp.flac";
  write_file(output, "half");
  AudioJobRegistry jobs(platform::system_process_launcher());
  std::optional<AudioJobLease> lease(std::in_place, jobs, dir / "meeting_2.wav");
  const auto id = lease->id();
  ASSERT_TRUE(jobs.set_audio_job_output(id, dir / "meeting_2.wav", output));

  auto owner =
      std::async(std::launch::async, [&] { return jobs.run_audio_job(sleeper(), id, false); });
  // A stop that came before the child existed would take the path of the previous test and have
  // nothing to kill.
  std::this_thread::sleep_for(100ms); // the sleeper runs
  {
    auto held = jobs.lock();
    const auto start = std::chrono::steady_clock::now();
    const auto out = jobs.stop_jobs_with_keys(held, {audio_job_key(dir / "meeting_2.flac")});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_FALSE(fs::exists(output));
  }
  EXPECT_EQ(owner.get().error(), kJobStoppedText);
  EXPECT_TRUE(jobs.contains(id)) << "kept until its owner releases it";
  lease.reset();
  EXPECT_FALSE(jobs.contains(id));
  int status = 0;
  // With WNOHANG, 0 would mean a child still running and a positive number one that had ended
  // uncollected; -1 means there is no child at all.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child left unreaped";
}

TEST(AudioJobRegistry, StopFailureIsReportedAndDeletesNothing) {
  TempDir dir;
  write_file(dir / "meeting_3.wav", "RIFF");
  const fs::path output = dir / "clip.tmp.wav";
  write_file(output, "half");
  platform::FakeProcessLauncher fake;
  platform::FakeChildScript stuck;
  stuck.polls_before_exit = -1;
  stuck.kill_error = "Operation not permitted (os error 1)";
  fake.push(stuck);
  AudioJobRegistry jobs(fake);
  AudioJobLease lease(jobs, dir / "meeting_3.wav");
  ASSERT_TRUE(jobs.set_audio_job_output(lease.id(), dir / "meeting_3.wav", output));
  auto owner = std::async(std::launch::async, [&] {
    return jobs.run_audio_job({"ffmpeg", {}, false, false}, lease.id(), false);
  });
  // Waits for the recorded start, so the stop meets a job whose process exists.
  while (fake.started().empty())
    std::this_thread::sleep_for(1ms);
  {
    auto held = jobs.lock();
    const auto out = jobs.stop_jobs_with_keys(held, {audio_job_key(dir / "meeting_3.wav")});
    EXPECT_TRUE(out.stop_failed);
    EXPECT_EQ(out.lines,
              std::vector<std::string>{
                  "音声の生成を停止できませんでした (Operation not permitted (os error 1))"});
  }
  EXPECT_TRUE(fs::exists(output));
  // The owner is told the job was stopped even though the kill itself failed.
  EXPECT_EQ(owner.get().error(), kJobStoppedText);
}

TEST(AudioJobRegistry, RunAnswersExitCodeAndCapturedOutput) {
  TempDir dir;
  write_file(dir / "meeting_4.wav", "RIFF");
  AudioJobRegistry jobs(platform::system_process_launcher());
  AudioJobLease lease(jobs, dir / "meeting_4.wav");
  // A non-zero exit is still a value, with its code in the result, and the text sent to stderr
  // stays out of `out`. Only a program that cannot be started, as below, gives an error.
  auto run = jobs.run_audio_job(
      {"/bin/sh", {"-c", "echo 12.5; echo noise >&2; exit 4"}, false, true}, lease.id(), true);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 4u);
  EXPECT_EQ(run->out, "12.5\n");
  EXPECT_FALSE(jobs.run_audio_job({"/nonexistent/ffmpeg", {}, false, false}, lease.id(), false));
}

} // namespace
} // namespace tesmera::recording
