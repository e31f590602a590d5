// A private data folder and working folder per test, recordings made with the real ffmpeg and
// sox, and script stand-ins for the tools where a failure is wanted.
#pragma once

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "recording/audio_jobs.hpp"
#include "recording/audio_ops.hpp"
#include "storage/data_dir.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::recording::testing {

namespace fs = std::filesystem;
using tesmera::testing::ScopedEnv;
using tesmera::testing::slurp;
using tesmera::testing::TempDir;
using tesmera::testing::write_file;

// Runs a tool to its end and answers its standard output; fails the test when it fails.
inline std::string run_tool(std::vector<std::string> argv) {
  platform::ChildCommand command{argv.front(), {argv.begin() + 1, argv.end()}, true, true};
  auto r = platform::run_to_end(platform::system_process_launcher(), command);
  EXPECT_TRUE(r && r->exit_code == 0) << argv.front() << ": " << (r ? r->err : r.error());
  return r ? r->out : "";
}

inline void make_tone(const fs::path& path, double seconds) {
  fs::create_directories(path.parent_path());
  run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-ac", "2",
            "-c:a", "pcm_s16le", "-f", "wav", path.string()});
}

inline double duration_of(const fs::path& path) {
  return std::stod(run_tool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                             "default=nw=1:nk=1", path.string()}));
}

class AudioTest : public ::testing::Test {
protected:
  AudioTest() {
    fs::create_directories(tmp / "work");
    saved_cwd_ = fs::current_path();
    fs::current_path(tmp / "work");
  }
  ~AudioTest() override { fs::current_path(saved_cwd_); }

  // A program folder whose ffmpeg/ffprobe are the given shell scripts; a tool without a script
  // is the real one, logged. Every run appends the tool's name to the run log.
  fs::path program_folder(const std::string& ffmpeg_body = "",
                          const std::string& ffprobe_body = "") {
    const fs::path folder = tmp / "app";
    for (const auto& [name, body] : {std::pair{std::string("ffmpeg"), ffmpeg_body},
                                     std::pair{std::string("ffprobe"), ffprobe_body}}) {
      const fs::path script = folder / "ffmpeg" / name;
      write_file(script, "#!/bin/sh\necho " + name + " >> '" + run_log().string() + "'\n" +
                             (body.empty() ? "exec /usr/bin/" + name + " \"$@\"\n" : body));
      fs::permissions(script, fs::perms::owner_all);
    }
    return folder;
  }
  fs::path run_log() const { return tmp / "runs.log"; }
  std::string runs() const { return fs::exists(run_log()) ? slurp(run_log()) : ""; }

  TempDir tmp;
  ScopedEnv data_env{"TESMERA_DATA_DIR", (tmp / "data").string()};
  fs::path out = storage::output_dir();

private:
  fs::path saved_cwd_;
};

} // namespace tesmera::recording::testing
