// The recorder: one capture thread per source (the microphone, and unless the recording is
// microphone-only the loopback of the speakers), each turning 16 kHz stereo float frames into
// mono and handing them to the mixer, which writes one 16 kHz mono 16-bit WAV.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "recording/mixer.hpp"

namespace tesmera::recording {

// How long the start waits for every capture thread, and the stop for them to end.
inline constexpr std::chrono::seconds kStartHandshake{8};
inline constexpr std::chrono::seconds kStopWait{10};
// The microphone is checked for silence this long into a recording.
inline constexpr std::chrono::seconds kSilenceCheckAfter{3};
inline constexpr float kSilencePeak = 0.0001f;
// Longest recording test, in seconds.
inline constexpr std::uint64_t kSpikeLimitSecs = 3'600;

inline constexpr const char* kStartTimeoutText = "録音デバイスの初期化が応答しません。他のアプリが"
                                                 "音声デバイスを占有していないか確認してください。";
inline constexpr const char* kMicAccessDeniedText =
    "Windows のマイク権限が許可されていません。\n設定 > プライバシーとセキュリティ > マイク で"
    "「Tesmera」(または「デスクトップ アプリ」) を許可してください。";

// What a capture thread tells the holder of the recorder.
struct CaptureThreadMessage {
  enum class Kind { Ready, Failed, Ended };
  Kind kind = Kind::Ended;
  std::size_t source = 0;
  std::string text; // Failed only
};

// A queue with many senders (the capture threads) and one receiver; it reports disconnection
// once every sender is done. Sends after the receiver went away are simply kept until the
// queue is freed.
class CaptureChannel {
public:
  explicit CaptureChannel(std::size_t senders) : senders_(senders) {}
  void send(CaptureThreadMessage message);
  // A sender that will send nothing more.
  void sender_done();

  enum class Received { Message, TimedOut, Disconnected };
  Received receive_until(std::chrono::steady_clock::time_point deadline, CaptureThreadMessage& out);

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<CaptureThreadMessage> queue_;
  std::size_t senders_;
};

// The handle of a running recording.
class WinRecorder {
public:
  WinRecorder(std::shared_ptr<CaptureChannel> channel, std::shared_ptr<std::atomic<bool>> stop,
              std::shared_ptr<MixState> mix, std::size_t thread_count)
      : channel(std::move(channel)), stop(std::move(stop)), mix(std::move(mix)),
        thread_count(thread_count) {}
  WinRecorder(const WinRecorder&) = delete;
  WinRecorder& operator=(const WinRecorder&) = delete;
  // A recorder let go of without a stop still ends its threads.
  ~WinRecorder();

  std::shared_ptr<CaptureChannel> channel;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<MixState> mix;
  std::size_t thread_count;
};

// Receives the recorder's diagnostic lines; nothing by default. Thread-safe.
using RecorderLog = std::function<void(const std::string&)>;
void set_recorder_log(RecorderLog log);

// Starts the capture threads through platform::capture_backend() and waits until each has
// its device (at most 8 s). `debug_log_path` receives the microphone's silence marker when it
// exists; the recorder never creates it. Error: a user-facing text.
std::expected<std::shared_ptr<WinRecorder>, std::string>
start_windows_recorder(const std::filesystem::path& wav_path, bool mic_only,
                       const std::filesystem::path& debug_log_path);

// Stops the threads (waiting at most 10 s), finalises the WAV and answers the mixer's summary
// or its error text.
std::expected<std::string, std::string> stop_windows_recorder(WinRecorder& recorder);

// "failed", "stopped" or "ok" for a capture log's text.
std::string classify_system_audio_state(std::string_view text);

// The shortest decimal text that reads back as the same float, never with an exponent.
std::string peak_text(float peak);

// A test recording of `duration_secs` seconds of both sources into "spike_mix.wav" in the
// output folder: [the WAV path, the summary]. At most 3,600 s; one test at a time.
std::expected<std::vector<std::string>, std::string>
windows_recording_spike(std::uint64_t duration_secs);

// Appends `line` to `path` only when the file exists (a deleted log is never brought back);
// failures are dropped.
void append_to_existing_file(const std::filesystem::path& path, const std::string& line);

} // namespace tesmera::recording
