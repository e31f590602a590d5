// The transcription command: one finished recording becomes a speaker-labelled transcript in
// the output folder, with the service's companion files under the same file key, and the
// answer the page reads (speakers with samples and the service's name suggestions).
//
// A transient processing failure answers exactly kOfflinePendingText, which parks the meeting
// for a later retry; every other failure is a sentence the page stores as the meeting's error.
//
// Every file of a result is written to a temporary and moved into place without replacing
// another file, so a reader never sees half a transcript and two runs never overwrite each
// other: when a key's names are taken, the next key (key + 1, key + 2 ...) is used for all
// files of the result. The converted recording reserves its name the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "processing/server_client.hpp"
#include "storage/answers.hpp"

namespace tesmera::processing {

inline constexpr std::string_view kOfflinePendingText = "OFFLINE_PENDING";
inline constexpr std::string_view kConvertStartFailedText = "音声ファイルの変換に失敗しました。";
inline constexpr std::string_view kUnsupportedAudioText =
    "音声ファイルの変換に失敗しました。対応していない形式の可能性があります。";
inline constexpr std::string_view kEmptyResultText =
    "文字起こし結果が空でした。録音内容を確認してください。";
inline constexpr std::string_view kTranscriptSaveFailedPrefix =
    "文字起こし結果の保存に失敗しました (";
inline constexpr std::string_view kTranscriptReadBackFailedText =
    "文字起こしファイルの読み込みに失敗しました。";
inline constexpr std::string_view kNoSpeechText =
    "音声から文字を検出できませんでした。\nマイクに向かってはっきり話しているか確認してください。";
inline constexpr std::string_view kNoDiarizeWarning =
    "話者分離なしの求めは受け付けず、話者分離ありで処理します";

inline constexpr std::size_t kMaxListedSpeakers = 10;
inline constexpr std::size_t kMaxSamplesPerSpeaker = 5;
inline constexpr std::size_t kMaxSampleChars = 400; // Unicode scalar values

struct TranscribeRequest {
  std::string audio_path;
  bool no_diarize = false; // never honoured: every run asks for the speaker split
  std::uint32_t num_speakers = 0;
  bool alt_diarize = false;
  std::optional<std::string> audio_layout = std::nullopt;
  std::optional<std::string> meeting_id = std::nullopt;
  std::optional<std::string> prev_transcript_path = std::nullopt; // read only with alt_diarize
};

// What the command uses of the world; system() is the real one, tests swap parts.
struct TranscribeEnv {
  const platform::Clock* clock = nullptr;
  platform::ProcessLauncher* launcher = nullptr;
  std::function<std::string()> ffmpeg; // the converter to run
  // Sends the recording to the processing service and waits for the outcome.
  std::function<ServerOutcome(const ProcessRequest&)> process;

  static TranscribeEnv system();
};

// Runs a child to its end; the caller decides where the wait happens.
using RunChild = std::function<std::expected<platform::ProcessResult, std::string>(
    const platform::ChildCommand&)>;

// Converts the recording with `ffmpeg` to 16 kHz mono 16-bit WAV under "converted_<key>.wav" in
// `out`, the key being the first free one from the clock's Unix second on (the name is
// reserved before ffmpeg starts, so two conversions never share a file). The converted file
// stays whatever the outcome. Input that exists but is no regular file, or that ffmpeg
// rejects: kUnsupportedAudioText; ffmpeg that cannot be started: kConvertStartFailedText.
std::expected<std::filesystem::path, std::string>
convert_recording(const std::string& audio_path, const std::filesystem::path& out,
                  const platform::Clock& clock, const std::string& ffmpeg,
                  const RunChild& run_child);

std::expected<storage::TranscriptionResult, std::string>
transcribe_only(const TranscribeRequest& request,
                const TranscribeEnv& env = TranscribeEnv::system());

// The speakers of a transcript in order of first appearance (at most kMaxListedSpeakers), each
// with up to five cleaned utterances joined by " / " (cut at kMaxSampleChars) and the members
// of the suggestions text (a JSON object keyed by label) that have the right kind.
std::vector<storage::SpeakerSuggestion>
build_speaker_list(std::string_view transcript, const std::optional<std::string>& suggestions);

// An utterance without filler words ("えーと", "あの", ...) and the white space after each,
// trimmed of surrounding Unicode white space.
std::string clean_utterance(std::string_view utterance);

// A JSON number held as a 32-bit float; a value beyond its range becomes infinity (written
// as null).
float to_confidence(double value);

} // namespace tesmera::processing
