// Commands of the processing-service client, the backend's AI calls, the minutes post and the
// local speech pipeline.
#include <algorithm>
#include <limits>

#include "processing/backend_calls.hpp"
#include "processing/process_meeting.hpp"
#include "processing/server_client.hpp"
#include "processing/slack_notification.hpp"
#include "processing/summarize.hpp"
#include "processing/transcribe.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/register_commands.hpp"

namespace tesmera::shell {

void register_processing_commands(CommandRegistry& r) {
  r.add("check_processing_online",
        [] { return wait_on_blocking_pool([] { return processing::check_processing_online(); }); });
  r.add("transcribe_only", [](const std::string& audio_path, std::optional<bool> no_diarize,
                              std::uint32_t num_speakers, std::optional<bool> alt_diarize,
                              std::optional<std::string> audio_layout,
                              std::optional<std::string> meeting_id,
                              std::optional<std::string> prev_transcript_path) {
    processing::TranscribeEnv env = processing::TranscribeEnv::system();
    // The service wait is long: it runs on the blocking pool, the rest on this task.
    env.process = [](const processing::ProcessRequest& request) {
      return wait_on_blocking_pool([&] { return processing::process_on_server(request); });
    };
    return processing::transcribe_only({audio_path, no_diarize.value_or(false), num_speakers,
                                        alt_diarize.value_or(false), std::move(audio_layout),
                                        std::move(meeting_id), std::move(prev_transcript_path)},
                                       env);
  });
  // The backend answers in seconds to minutes: the waits run on the blocking pool.
  r.add("summarize_transcript", [](const std::string& transcript_path,
                                   const std::string& speaker_map_json,
                                   const std::string& participants) {
    return wait_on_blocking_pool([&] {
      return processing::summarize_transcript(transcript_path, speaker_map_json, participants);
    });
  });
  r.add("generate_meeting_title", [](const std::string& summary) {
    return wait_on_blocking_pool([&] { return processing::generate_meeting_title(summary); });
  });
  r.add("identify_speakers", [](const std::string& transcript) {
    return wait_on_blocking_pool([&] { return processing::identify_speakers(transcript); });
  });
  r.add("refine_transcript", [](const std::string& transcript) {
    return wait_on_blocking_pool([&] { return processing::refine_transcript(transcript); });
  });
  r.add("process_meeting", [](const std::string& audio_path, const std::string& participants) {
    // Filling the model cache, the conversion and the pipeline run take long and have no time
    // limit: all of it holds a blocking-pool thread, never one of the async ones.
    return wait_on_blocking_pool(
        [&] { return processing::process_meeting(audio_path, participants); });
  });
  r.add("send_notification", [](const std::string& summary, const std::string& audio_path,
                                const std::optional<std::string>& meeting_title) {
    return wait_on_blocking_pool(
        [&] { return processing::send_notification(summary, audio_path, meeting_title); });
  });
}

void connect_upload_progress() {
  processing::set_upload_progress_sink(
      [](const std::optional<std::string>& meeting_id, std::uint64_t sent, std::uint64_t total) {
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
        emit_upload_progress(meeting_id, static_cast<std::uint32_t>(std::min(sent, kMax)),
                             static_cast<std::uint32_t>(std::min(total, kMax)));
      });
}

} // namespace tesmera::shell
