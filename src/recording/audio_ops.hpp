// Operations on recordings: listening clips for the page, FLAC compression of a finished
// recording, duration probes, level measurement, handing a recording's bytes to the page,
// the cached speech-recognition text of a meeting, and the listening-clip cache.
//
// Every ffmpeg and ffprobe run reads and writes only local files: inputs and outputs are
// passed as absolute "file:" paths after "-protocol_whitelist file", so a path text can never
// be taken for another protocol or for an option.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"
#include "recording/audio_jobs.hpp"

namespace tesmera::recording {

inline constexpr std::string_view kBadPreviewRangeText = "試聴の区間が正しくありません";
inline constexpr std::string_view kPreviewFailedText = "音声の切り出しに失敗しました";

// The registry the jobs run under and the folder the tools are looked for in (the running
// program's folder).
struct AudioTools {
  AudioJobRegistry& jobs;
  fs::path program_folder;
};

// This process's registry, with the program folder read once.
const AudioTools& audio_tools();

// data folder/cache/preview (not created here).
fs::path preview_cache_dir();

// "clip_" + 16 lowercase hex digits of SipHash-1-3 (keys 0) over the text's bytes and 0xFF,
// + "_". Two texts naming one file get different keys.
std::string path_cache_key(std::string_view path);

// Deletes cache entries whose last write lies more than `max_age_secs` whole seconds in the
// past (entries dated in the future stay). Quiet: failures are ignored.
void clean_preview_cache(std::uint64_t max_age_secs);

// A 16 kHz mono 16-bit WAV clip of `start` to `end` seconds (at most 30 s) of a recording in
// the output folder or of a saved meeting's recording; cached by path text and range.
std::expected<std::string, std::string>
preview_clip(const AudioTools& tools, const std::string& audio_path, double start, double end);

// Compresses output folder/meeting_*.wav to FLAC beside it and deletes the WAV once the FLAC
// is durably in place. The FLAC's path; nothing when the recording does not qualify or the
// result is rejected (the WAV then stays); an error text when a job step, the tool run or
// the final rename fails.
std::expected<std::optional<std::string>, std::string>
compress_finished_audio(const AudioTools& tools, const std::string& audio_path);

// The duration ffprobe reports, run as job `id`; nothing on any failure.
std::optional<double> probe_duration_secs(const AudioTools& tools, const fs::path& path,
                                          std::uint64_t id);

// (peak dB, RMS dB) of the whole file, from ffmpeg's overall figures; "-inf" is −∞. Nothing
// when the tool cannot be started or either figure is missing.
std::optional<std::pair<double, double>> measure_audio_levels(platform::ProcessLauncher& launcher,
                                                              const fs::path& program_folder,
                                                              const fs::path& path);
// The last peak and RMS figures in ffmpeg's astats report.
std::optional<std::pair<double, double>> parse_audio_levels(std::string_view report);

// The bytes of a recording directly in the output folder (the page plays them);
// "音声ファイルの読み込みに失敗: {}" otherwise.
std::expected<std::vector<std::uint8_t>, std::string> read_audio_file(const std::string& path);

// An ffmpeg/ffprobe input or output for a local file: "file:" + the absolute path. Pass it
// after "-protocol_whitelist file" so that no path text is taken for another protocol.
std::string file_url(const fs::path& path);

// folder/asr_cache_<key>.b64 for the meeting key of `path`: its text unless missing,
// unreadable, not UTF-8 or only white space (Unicode white space).
std::optional<std::string> read_asr_cache(const fs::path& folder,
                                          const std::optional<std::string>& path);

// Deletes the listening clips cut from the paths or their .wav/.flac twins. The number
// deleted, or the error texts joined by "\n".
std::expected<std::uint32_t, std::string>
delete_preview_clips(const std::vector<std::string>& paths);
std::uint32_t delete_preview_clips_quietly(const std::vector<std::string>& paths);

// The path's resolved form when it lies directly in the output folder (links followed);
// nullopt otherwise.
std::optional<fs::path> resolve_directly_in_output_dir(std::string_view path);

} // namespace tesmera::recording
