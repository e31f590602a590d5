// process_meeting: a recording processed on this computer by the local speech pipeline. The
// recording is brought into 16 kHz mono WAV, the pipeline (program or script, see
// pipeline_locations.hpp) runs as a child with its environment and without a time limit, the
// run is logged, and the newest transcript and summary of the output folder are answered.
//
// The pipeline is handed the application token and the Slack webhook; whatever it prints is
// stored and shown with every occurrence of either replaced by "***". The logs are private to
// the user.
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
#include "processing/transcribe.hpp"
#include "storage/answers.hpp"
#include "storage/data_dir.hpp"

namespace tesmera::processing {

inline constexpr std::string_view kPipelineStartFailedText = "処理の実行に失敗しました。";
inline constexpr std::string_view kPipelineFailedPrefix = "処理に失敗しました:\n";
inline constexpr std::string_view kPipelineFailedPlainText =
    "処理に失敗しました。音声ファイルを確認してください。";
inline constexpr std::string_view kOutputListFailedText = "出力フォルダの読み込みに失敗しました。";
inline constexpr std::string_view kNoTranscriptText = "文字起こしファイルが見つかりません";
inline constexpr std::string_view kNoSummaryText = "要約ファイルが見つかりません";
inline constexpr std::string_view kSummaryReadFailedText = "要約ファイルの読み込みに失敗しました。";
inline constexpr std::string_view kUserErrorMarker = "USER_ERROR:";
inline constexpr std::string_view kRedacted = "***";

// How many per-run logs survive a run.
inline constexpr std::size_t kKeptProcessLogs = 20;

// What the command uses of the world; system() is the real one, tests swap parts.
struct PipelineRunEnv {
  const platform::Clock* clock = nullptr;
  std::function<storage::BuildLayout()> layout;
  std::function<std::string()> ffmpeg;
  // Runs the conversion and the pipeline to their ends.
  RunChild run;

  static PipelineRunEnv system();
};

std::expected<storage::ProcessMeetingResult, std::string>
process_meeting(const std::string& audio_path, const std::string& participants,
                const PipelineRunEnv& env = PipelineRunEnv::system());

// The three-line run header: using_cli, the started program (quoted, with backslashes and
// quotes escaped) and the audio path as given.
std::string run_header(bool using_cli, const std::filesystem::path& program,
                       std::string_view audio_path);

// Writes logs/process_<local time>.log in the data folder (logs private to the user; a name
// taken in the same second gets "_2", "_3" ...), puts a copy headed by its path into
// process_debug.log and keeps only the kKeptProcessLogs newest per-run logs. The log's path,
// or nullopt when it could not be written. The texts are written as given.
std::optional<std::filesystem::path>
open_process_log(std::string_view audio_path, std::string_view header, std::string_view exit_text,
                 std::string_view out, std::string_view err,
                 const platform::Clock& clock = platform::system_clock());

// The part of the pipeline's standard error worth showing: warning noise dropped, the last 25
// lines, at most 1500 bytes (cut at a character boundary, marked "…\n"); when nothing is left,
// the last 15 lines as they were.
std::string filter_python_warnings(std::string_view err);

// The text with every occurrence of each non-empty secret replaced by kRedacted.
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

} // namespace tesmera::processing
