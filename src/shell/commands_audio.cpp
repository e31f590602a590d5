// The page's commands over recordings: listening clips, compression, the recording's bytes,
// disk use, the clean-up of old audio and the deletion of a meeting's files.
#include "recording/audio_cleanup.hpp"
#include "recording/audio_ops.hpp"
#include "shell/register_commands.hpp"

namespace tesmera::shell {

void register_audio_commands(CommandRegistry& r) {
  r.add("preview_clip", [](const std::string& audio_path, double start, double end) {
    return recording::preview_clip(recording::audio_tools(), audio_path, start, end);
  });
  r.add("compress_finished_audio", [](const std::string& audio_path) {
    return recording::compress_finished_audio(recording::audio_tools(), audio_path);
  });
  r.add("read_audio_file", &recording::read_audio_file);
  r.add("get_audio_storage_info", &recording::get_audio_storage_info);
  r.add("cleanup_old_audio", &recording::cleanup_old_audio);
  r.add("delete_meeting_files", &recording::delete_meeting_files);
}

} // namespace tesmera::shell
