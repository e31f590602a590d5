/*
 * Runs audio tools as child processes and lets other threads stop them by job id or by recording.
 * A job is registered first, may then be given an output path, and is run by a polling loop on the
 * calling thread. The job map is shared under one mutex, and the loop releases it between polls so
 * that a cancel can get in. Stopping marks the job cancelled, kills its process and then removes
 * its output; an entry stays in the map when one of these steps fails.
 */
#include "recording/audio_jobs.hpp"

#include <algorithm>
#include <thread>

#include "recording/audio_names.hpp"
#include "storage/data_dir.hpp"
#include "storage/meeting_paths.hpp"

namespace tesmera::recording {

using namespace std::chrono_literals;

// For the folder "/app" and the name "ffmpeg" this tries "/app/ffmpeg/ffmpeg", then "/app/ffmpeg",
// and otherwise returns the bare name.
std::string locate_audio_tool(std::string_view name, const fs::path& program_folder) {
  if (!program_folder.empty()) {
    // Only a regular file counts: "<program folder>/ffmpeg" is also the folder of the first
    // candidate and must not be taken for the tool itself.
    for (const fs::path& candidate :
         {program_folder / "ffmpeg" / name, program_folder / fs::path(name)}) {
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec))
        return candidate.string();
    }
  }
  return std::string(name);
}

std::expected<void, std::string> remove_file_if_exists(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected("生成中の音声を削除できませんでした (" + storage::io_error_text(ec) +
                           ")");
  return {};
}

AudioJobRegistry::AudioJobRegistry(platform::ProcessLauncher& launcher,
                                   std::chrono::milliseconds kill_wait)
    : launcher_(launcher), kill_wait_(kill_wait) {}

AudioJobRegistry::~AudioJobRegistry() = default;

AudioJobRegistry::Lock AudioJobRegistry::lock() {
  return Lock(mutex_);
}

// The unused Lock parameter makes callers show that they hold a lock, since the answer is only
// good while the map cannot change.
bool AudioJobRegistry::is_live(const Lock&, std::uint64_t id) const {
  const auto it = jobs_.find(id);
  return it != jobs_.end() && !it->second.cancelled;
}

std::uint64_t AudioJobRegistry::register_audio_job(const fs::path& path) {
  Lock held = lock();
  const std::uint64_t id = ++counter_;
  jobs_.insert_or_assign(id, AudioJob{audio_job_key(path), std::nullopt, nullptr, false, false});
  return id;
}

std::expected<void, std::string> AudioJobRegistry::set_audio_job_output(std::uint64_t id,
                                                                        const fs::path& source,
                                                                        const fs::path& output) {
  // The liveness test, the source test and the storing of the output share one lock. A deletion
  // under that lock therefore either comes first and is seen here, or comes later and finds the
  // output to remove.
  Lock held = lock();
  if (!is_live(held, id))
    return std::unexpected(std::string(kJobStoppedText));
  std::error_code ec;
  if (!fs::is_regular_file(source, ec))
    return std::unexpected(std::string(kRecordingMissingText));
  jobs_.at(id).output = output;
  return {};
}

std::expected<AudioJobRun, std::string>
AudioJobRegistry::run_audio_job(platform::ChildCommand command, std::uint64_t id,
                                bool capture_stdout) {
  command.capture_stdout = capture_stdout;
  command.capture_stderr = false;
  {
    // The child is started and stored under the same lock as the liveness test. Otherwise a cancel
    // in between would find no process to kill and the child would run on.
    Lock held = lock();
    if (!is_live(held, id))
      return std::unexpected(std::string(kJobStoppedText));
    auto child = launcher_.start(command);
    if (!child)
      return std::unexpected(child.error());
    jobs_.at(id).child = std::move(*child);
  }
  for (;;) {
    {
      Lock held = lock();
      const auto it = jobs_.find(id);
      if (it == jobs_.end() || it->second.cancelled || !it->second.child)
        return std::unexpected(std::string(kJobStoppedText));
      auto& child = it->second.child;
      auto state = child->poll(0ms);
      // On a poll error the child stays in its job, so a later cancel can still kill it.
      if (!state)
        return std::unexpected(state.error());
      if (*state) {
        // The output must be taken before reset destroys the child. The job entry itself stays in
        // the map.
        AudioJobRun run{**state, capture_stdout ? child->take_stdout() : std::string()};
        child.reset();
        return run;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::expected<void, std::string>
AudioJobRegistry::kill_job_process(std::unique_ptr<platform::ChildProcess>& slot) {
  if (!slot)
    return {};
  auto killed = slot->kill_and_reap(kill_wait_);
  // After a failed kill the slot keeps the process, so another stop can try again.
  if (!killed)
    return killed;
  slot.reset();
  return {};
}

void AudioJobRegistry::cancel_audio_job(std::uint64_t id) {
  Lock held = lock();
  const auto it = jobs_.find(id);
  if (it == jobs_.end())
    return;
  AudioJob& job = it->second;
  job.cancelled = true;
  job.done = true;
  // The process must be gone before its output is removed, or it could go on writing. If either
  // step fails the entry stays, marked done, and stop_jobs_with_keys can finish the work and erase
  // it.
  if (!kill_job_process(job.child))
    return;
  if (job.output && !remove_file_if_exists(*job.output))
    return;
  jobs_.erase(it);
}

AudioJobRegistry::StopOutcome
AudioJobRegistry::stop_jobs_with_keys(const Lock&, const std::vector<fs::path>& keys) {
  const auto matches = [&](const AudioJob& job) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const fs::path& key) { return storage::same_path(job.key, key); });
  };
  // Ids are collected first because the second loop erases from the map. Every match is marked
  // cancelled before the first kill, so even a job whose kill fails cannot start another process.
  std::vector<std::uint64_t> hit;
  for (auto& [id, job] : jobs_) {
    if (matches(job)) {
      job.cancelled = true;
      hit.push_back(id);
    }
  }
  StopOutcome outcome;
  for (const std::uint64_t id : hit) {
    AudioJob& job = jobs_.at(id);
    if (auto killed = kill_job_process(job.child); !killed) {
      outcome.lines.push_back("音声の生成を停止できませんでした (" + killed.error() + ")");
      outcome.stop_failed = true;
      continue;
    }
    if (job.output) {
      if (auto removed = remove_file_if_exists(*job.output); !removed) {
        outcome.lines.push_back(removed.error());
        continue;
      }
    }
    // A job not yet done keeps its cancelled entry until cancel_audio_job is called for its id.
    if (job.done)
      jobs_.erase(id);
  }
  return outcome;
}

bool AudioJobRegistry::contains(std::uint64_t id) {
  Lock held = lock();
  return jobs_.contains(id);
}

std::size_t AudioJobRegistry::size() {
  Lock held = lock();
  return jobs_.size();
}

AudioJobRegistry& audio_jobs() {
  static AudioJobRegistry registry(platform::system_process_launcher());
  return registry;
}

} // namespace tesmera::recording
