// The command surface of recording: start and stop, the capture log "capture_debug.log" in
// the data folder, and the recording state the page reports.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "shell/managed_state.hpp"
#include "storage/answers.hpp"
#include "storage/watcher_records.hpp"

namespace tesmera::recording {

inline constexpr std::string_view kCaptureLogName = "capture_debug.log";
// A finished recording shorter than this holds no sound worth keeping.
inline constexpr std::uintmax_t kMinRecordingBytes = 1'024;
// The part of the capture log that decides why a recording came out empty.
inline constexpr std::size_t kCaptureLogTailBytes = 8'192;

inline constexpr const char* kRecorderLockFailedText = "録音の状態取得に失敗しました。";

std::filesystem::path capture_log_path();

// "Some(\"<path>\")" when the helper "sck_capture" is found beside the program (installed
// build) or in the scripts folder (development build), else "None".
std::string capture_probe_value();
// The six header lines that open the capture log at each start.
std::string capture_log_header(std::string_view audio_source);

// The recording's WAV path for a start at `when` (local time): "meeting_%Y%m%d_%H%M%S.wav" in
// the output folder, with "_2", "_3", ... after the stem while that name, its ".flac" or one
// of its capture spools is already taken.
std::string recording_path_for(std::chrono::system_clock::time_point when);

enum class MicFailure { NoInput, Unexplained };
// Why a recording came out empty, from the tail of the capture log.
MicFailure classify_mic_failure();

std::expected<storage::StartRecordingResult, std::string>
start_recording(const std::string& audio_source, shell::AppState& state,
                const platform::Clock& clock = platform::system_clock());
std::expected<std::string, std::string> stop_recording(shell::AppState& state);
std::string recorder_health(shell::AppState& state);
// The command's repair (recover_recording with the stability test); the recording that is being
// recorded answers kStillGrowingText without being touched. Waits for a start or stop running.
std::expected<std::string, std::string> recover_recording_command(const std::string& audio_path,
                                                                  shell::AppState& state);
std::string recording_system_audio_failed(shell::AppState& state);

// Stores the page's state; a recording that starts ends any prompt suppression; `emit` sends
// the event "recording-state" with its JSON text to every window.
std::expected<void, std::string>
notify_recording_state(const storage::RecordingNotification& payload, shell::AppState& state,
                       const std::function<void(const std::string&)>& emit,
                       const std::function<void()>& clear_suppression);
std::expected<storage::RecordingNotification, std::string>
get_recording_state(shell::AppState& state);

} // namespace tesmera::recording
