// Where ffmpeg and ffprobe are found, and the process-wide registry of the audio jobs that run
// them.
//
// Each long conversion of a recording (a listening clip, a FLAC compression and its duration
// probes) is an audio job registered under the recording's audio_job_key. Deleting a meeting
// stops every job of its recordings (stop_jobs_with_keys, under the registry lock it holds for
// the whole deletion); a stopped job fails at its owner's next registry step instead of writing
// a file for a meeting that no longer exists. Every registered job is released exactly once,
// by its AudioJobLease.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"

namespace tesmera::recording {

namespace fs = std::filesystem;

inline constexpr std::string_view kJobStoppedText = "音声の生成は中止されました";
inline constexpr std::string_view kRecordingMissingText = "録音のファイルが見つかりません";
inline constexpr std::string_view kMeetingDeletedText =
    "議事録が削除されたため音声の生成を中止しました";

// The tool `name` ("ffmpeg" or "ffprobe"): <program folder>/ffmpeg/<name>, then
// <program folder>/<name>, when that is a regular file; otherwise the bare name, which the
// launcher looks up in the absolute entries of PATH. Searched afresh on every call.
std::string locate_audio_tool(std::string_view name, const fs::path& program_folder);

// Deletes the file; a file that is already gone is success. Otherwise
// "生成中の音声を削除できませんでした ({})".
std::expected<void, std::string> remove_file_if_exists(const fs::path& path);

struct AudioJobRun {
  std::uint32_t exit_code = 0;
  std::string out; // standard output, when captured
};

class AudioJobRegistry {
public:
  using Lock = std::unique_lock<std::mutex>;

  // `kill_wait` bounds how long a killed process is waited for before the stop counts as
  // failed; nothing waits on a process without limit.
  explicit AudioJobRegistry(platform::ProcessLauncher& launcher,
                            std::chrono::milliseconds kill_wait = std::chrono::seconds(5));
  ~AudioJobRegistry();
  AudioJobRegistry(const AudioJobRegistry&) = delete;
  AudioJobRegistry& operator=(const AudioJobRegistry&) = delete;

  // A new entry for the recording; ids count up from 1 and are never reused.
  std::uint64_t register_audio_job(const fs::path& path);

  // Records the temporary file the job writes, which a stop or the release deletes.
  // kJobStoppedText for a missing or stopped job; kRecordingMissingText when `source` is not a
  // regular file.
  std::expected<void, std::string> set_audio_job_output(std::uint64_t id, const fs::path& source,
                                                        const fs::path& output);

  // Starts the command as the job's process and polls it every 10 ms, the lock taken only for
  // the start and for each poll. Standard input and error are /dev/null; standard output is
  // captured when asked. kJobStoppedText when the job is missing or stopped before the start
  // or at any poll; the system's text when the process cannot be started or polled.
  std::expected<AudioJobRun, std::string> run_audio_job(platform::ChildCommand command,
                                                        std::uint64_t id, bool capture_stdout);

  // Releases the job: stops its process, deletes its temporary output, removes the entry.
  // When either fails the entry stays (stopped and done) for a later stop by key.
  void cancel_audio_job(std::uint64_t id);

  // Runs `step` under the lock when the job exists and was not stopped; otherwise
  // kMeetingDeletedText. `step` answers std::expected<T, std::string>.
  template <class Step> auto with_live_job(std::uint64_t id, Step&& step) -> decltype(step()) {
    Lock held = lock();
    if (!is_live(held, id))
      return std::unexpected(std::string(kMeetingDeletedText));
    return step();
  }

  // The registry lock, for a caller that stops jobs and deletes files as one step.
  Lock lock();

  struct StopOutcome {
    std::vector<std::string> lines; // in the order they arose
    bool stop_failed = false;       // some process could not be stopped
  };
  // Stops every job whose key is one of `keys`: all are marked stopped first, then each
  // process is killed and its temporary output deleted. Entries already released go; the
  // others stay until their owners release them. Needs the lock held.
  StopOutcome stop_jobs_with_keys(const Lock& held, const std::vector<fs::path>& keys);

  // For tests and diagnostics.
  bool contains(std::uint64_t id);
  std::size_t size();

private:
  struct AudioJob {
    fs::path key;
    std::optional<fs::path> output;
    std::unique_ptr<platform::ChildProcess> child;
    bool cancelled = false;
    bool done = false;
  };

  bool is_live(const Lock& held, std::uint64_t id) const;
  std::expected<void, std::string> kill_job_process(std::unique_ptr<platform::ChildProcess>& slot);

  platform::ProcessLauncher& launcher_;
  std::chrono::milliseconds kill_wait_;
  std::mutex mutex_;
  std::map<std::uint64_t, AudioJob> jobs_;
  std::uint64_t counter_ = 0;
};

// The registry of this process, on the system launcher.
AudioJobRegistry& audio_jobs();

// Registers a job on construction and releases it on destruction, so a job is released however
// its work ends, including work that is dropped before it runs.
class AudioJobLease {
public:
  AudioJobLease(AudioJobRegistry& registry, const fs::path& path)
      : registry_(&registry), id_(registry.register_audio_job(path)) {}
  ~AudioJobLease() {
    if (registry_ != nullptr)
      registry_->cancel_audio_job(id_);
  }
  AudioJobLease(AudioJobLease&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), id_(other.id_) {}
  AudioJobLease(const AudioJobLease&) = delete;
  AudioJobLease& operator=(const AudioJobLease&) = delete;
  AudioJobLease& operator=(AudioJobLease&&) = delete;

  std::uint64_t id() const { return id_; }
  AudioJobRegistry& registry() const { return *registry_; }

private:
  AudioJobRegistry* registry_;
  std::uint64_t id_;
};

} // namespace tesmera::recording
