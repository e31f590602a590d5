/*
 * Records the microphone, and unless mic_only is set the system sound too, with one detached
 * thread per source feeding a shared mix. Starting creates the mix, launches the threads and waits
 * on a message channel until each source reports Ready, or gives up on the first failure or at the
 * deadline. Each thread then loops over padding, reading, converting to mono and adding to the
 * mix, and reopens its device after a read error. Stopping raises the shared stop flag, waits a
 * limited time for the Ended messages and finishes the mix. The flag, channel and mix are held by
 * shared pointers because a thread may outlive the recorder.
 */
#include "recording/win_recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/audio_capture.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "storage/data_dir.hpp"

namespace tesmera::recording {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Message = CaptureThreadMessage;

namespace {

// Indexed by source number; a mic-only recording starts just source 0.
constexpr const char* kSourceNames[2] = {"mic", "loopback"};
constexpr std::size_t kByteQueueCapacity = 16'000;
constexpr auto kEventWait = 500ms;
constexpr auto kRetrySlice = 100ms;
// 10 slices of 100 ms make the one-second pause between reopen attempts, with the stop flag
// checked before each slice.
constexpr int kRetrySlices = 10;

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}
RecorderLog& log_sink() {
  static RecorderLog sink;
  return sink;
}

// Copies the sink under the lock and calls it outside, so a sink may itself log or be replaced
// without deadlock. Capture threads can therefore call it at the same time.
void log_line(const std::string& line) {
  RecorderLog sink;
  {
    std::lock_guard guard(log_mutex());
    sink = log_sink();
  }
  if (sink)
    sink(line);
}

// What one capture thread needs, owned or shared, with no reference to the starter's stack, which
// is gone while the detached thread still runs.
struct ThreadContext {
  std::size_t source = 0;
  Clock::time_point start;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<MixState> mix;
  std::shared_ptr<CaptureChannel> channel;
  std::shared_ptr<platform::CaptureBackend> backend;
  fs::path debug_log;
  bool raw = false;
};

// Takes every whole frame out of `bytes` as one mono sample (L + R) × 0.5; an incomplete frame
// stays for the next batch.
std::vector<float> take_mono(std::vector<std::uint8_t>& bytes) {
  const std::size_t frames = bytes.size() / platform::kCaptureFrameBytes;
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    float lr[2];
    // Copied rather than cast, because the byte buffer is not typed as floats. Left 0.5 and right
    // -0.1 give 0.2.
    std::memcpy(lr, bytes.data() + i * platform::kCaptureFrameBytes, sizeof lr);
    samples[i] = (lr[0] + lr[1]) * 0.5f;
  }
  bytes.erase(bytes.begin(),
              bytes.begin() + static_cast<std::ptrdiff_t>(frames * platform::kCaptureFrameBytes));
  return samples;
}

// Sends at most one Ready or Failed, then Ended, then signs off from the channel. Only a failure
// of the first open ends the thread; once the source has been ready, a lost device is retried
// until the stop flag is raised.
void capture_thread(ThreadContext ctx) {
  const bool mic = ctx.source == kMicSource;
  const std::string tag = std::string("[winrec/") + kSourceNames[ctx.source] + "] ";
  float peak = 0.0f;
  // Kept outside both loops, so the microphone check happens once per recording even if the device
  // is reopened.
  bool silence_check_done = !mic;
  bool reacquiring = false;
  bool failed_first = false;

  const auto stopped = [&] { return ctx.stop->load(); };
  while (!stopped()) {
    platform::CaptureOpenOptions options;
    options.endpoint =
        mic ? platform::CaptureEndpoint::Microphone : platform::CaptureEndpoint::Loopback;
    options.raw = mic && ctx.raw;
    options.step = [&](const std::string& step) { log_line(tag + step); };
    options.cancel = ctx.stop.get();
    auto opened = ctx.backend->open(options);
    if (!opened) {
      if (!reacquiring) {
        ctx.channel->send({Message::Kind::Failed, ctx.source, opened.error()});
        failed_first = true;
        break;
      }
      log_line(tag + "デバイス再取得に失敗: " + opened.error() + " — 1秒後にリトライ");
      // Padding runs here too, since the read loop that normally does it is not running while the
      // device is away.
      pad_source_to_wall_clock(*ctx.mix, ctx.source, ctx.start);
      for (int i = 0; i < kRetrySlices && !stopped(); ++i)
        std::this_thread::sleep_for(kRetrySlice);
      continue;
    }
    if (!reacquiring)
      ctx.channel->send({Message::Kind::Ready, ctx.source, {}});
    else
      log_line(tag + "デバイスを再取得して録音を再開");
    std::unique_ptr<platform::CaptureStream> stream = std::move(*opened);
    // Lives as long as the stream: an incomplete frame waits here for the next read, and is
    // discarded when the device is reopened.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kByteQueueCapacity);

    while (!stopped()) {
      pad_source_to_wall_clock(*ctx.mix, ctx.source, ctx.start);
      if (auto read = stream->read(bytes); !read) {
        log_line(tag + "read エラー: " + read.error() + " — デバイスを開き直す");
        // Stays true from here on, so later opens send neither Ready nor Failed and the start
        // handshake counts each source once.
        reacquiring = true;
        break;
      }
      const std::vector<float> samples = take_mono(bytes);
      if (!samples.empty()) {
        if (!silence_check_done)
          for (float s : samples)
            if (!std::isnan(s))
              peak = std::max(peak, std::fabs(s));
        add_source_samples(*ctx.mix, ctx.source, samples);
      }
      // Measured from the common start, and checked even when no samples came, so a microphone
      // that delivers nothing counts as peak 0. The result is only logged; recording goes on.
      if (!silence_check_done && Clock::now() - ctx.start >= kSilenceCheckAfter) {
        silence_check_done = true;
        if (peak < kSilencePeak) {
          log_line("[winrec/mic] 開始3秒間マイク入力が無音 (peak=" + peak_text(peak) + ")");
          append_to_existing_file(ctx.debug_log, "MIC_NO_INPUT peak=" + peak_text(peak) + "\n");
        }
      }
      stream->wait(kEventWait);
    }
  }
  if (!failed_first)
    log_line(tag + "スレッド終了");
  // Ended is queued before signing off, and the receiver empties the queue before it reports a
  // disconnection, so this message is not lost.
  ctx.channel->send({Message::Kind::Ended, ctx.source, {}});
  ctx.channel->sender_done();
}

// Raw mode is the default for mic-only recordings: just the exact value "0" turns it off, while an
// unset or empty variable leaves it on.
bool raw_mode_requested(bool mic_only) {
  if (!mic_only)
    return false;
  const auto value = platform::env_text("TESMERA_WIN_RAW_MIC");
  return !(value && *value == "0");
}

std::string open_failure_text(const Message& failed) {
  // The code is looked for in the error text, and only for the microphone; the same code from the
  // loopback source gets the general message.
  if (failed.source == kMicSource && failed.text.find("80070005") != std::string::npos)
    return kMicAccessDeniedText;
  const char* who = failed.source == kLoopbackSource ? "システム音声" : "マイク";
  return std::string(who) + "の録音デバイスを開けませんでした: " + failed.text;
}

} // namespace

// Appends to an existing file only: the marker never brings a deleted log back.
void append_to_existing_file(const fs::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0)
    return;
  (void)storage::write_all(fd, line);
  ::close(fd);
}

// The queue has no size limit, so a capture thread does not wait for a reader.
void CaptureChannel::send(CaptureThreadMessage message) {
  {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(message));
  }
  cv_.notify_all();
}

void CaptureChannel::sender_done() {
  {
    std::lock_guard guard(mutex_);
    // The count is unsigned, so a surplus call must not take it below 0.
    if (senders_ > 0)
      --senders_;
  }
  cv_.notify_all();
}

// A queued message wins over both other outcomes, even when the deadline has passed or the senders
// are gone.
CaptureChannel::Received CaptureChannel::receive_until(Clock::time_point deadline,
                                                       CaptureThreadMessage& out) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return !queue_.empty() || senders_ == 0; });
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return Received::Message;
  }
  return senders_ == 0 ? Received::Disconnected : Received::TimedOut;
}

// Only asks the threads to leave. They are detached, so there is nothing to join, and finishing
// the mix is left to stop_windows_recorder.
WinRecorder::~WinRecorder() {
  if (stop)
    stop->store(true);
}

void set_recorder_log(RecorderLog log) {
  std::lock_guard guard(log_mutex());
  log_sink() = std::move(log);
}

// Shortest fixed notation that reads back as the same float, so 0.0012 gives "0.0012" without an
// exponent; 64 characters are enough for any finite float.
std::string peak_text(float peak) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, peak, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::expected<std::shared_ptr<WinRecorder>, std::string>
start_windows_recorder(const fs::path& wav_path, bool mic_only, const fs::path& debug_log_path) {
  auto mix = create_mix_state(wav_path, mic_only, [](const std::string& w) { log_line(w); });
  if (!mix)
    return std::unexpected(mix.error());
  const std::size_t count = mic_only ? 1 : 2;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto channel = std::make_shared<CaptureChannel>(count);
  const bool raw = raw_mode_requested(mic_only);
  const auto backend = platform::capture_backend();

  // Taken once before the launches, so both sources are padded against the same time origin.
  const Clock::time_point start = Clock::now();
  for (std::size_t source = 0; source < count; ++source) {
    ThreadContext ctx{source, start, stop, *mix, channel, backend, debug_log_path, raw};
    try {
      std::thread(capture_thread, std::move(ctx)).detach();
    } catch (const std::system_error& e) {
      // No thread: the source could not be opened, with the system's reason.
      channel->send({Message::Kind::Failed, source, platform::to_text_lossy(e.what())});
      // Imitates the message order of a thread whose open failed, so the handshake below needs no
      // special case.
      channel->send({Message::Kind::Ended, source, {}});
      channel->sender_done();
    }
  }

  // One deadline for all sources together, not one for each.
  const Clock::time_point deadline = Clock::now() + kStartHandshake;
  std::size_t ready = 0;
  while (ready < count) {
    Message message;
    const auto got = channel->receive_until(deadline, message);
    // A timeout and a channel without senders are both answered with the timeout text.
    if (got != CaptureChannel::Received::Message) {
      stop->store(true);
      return std::unexpected(kStartTimeoutText);
    }
    switch (message.kind) {
    case Message::Kind::Ready:
      log_line(std::string("[winrec] ") + kSourceNames[message.source] + " 初期化完了");
      ++ready;
      break;
    // Nothing to do: a source that fails sends Failed first, and that already returns.
    case Message::Kind::Ended:
      break;
    case Message::Kind::Failed:
      stop->store(true);
      return std::unexpected(open_failure_text(message));
    }
  }
  return std::make_shared<WinRecorder>(std::move(channel), std::move(stop), std::move(*mix), count);
}

std::expected<std::string, std::string> stop_windows_recorder(WinRecorder& recorder) {
  recorder.stop->store(true);
  const Clock::time_point deadline = Clock::now() + kStopWait;
  std::size_t ended = 0;
  while (ended < recorder.thread_count) {
    // Needed besides the wait below, because receive_until still hands out queued messages after
    // the deadline.
    if (Clock::now() >= deadline) {
      log_line("[winrec] " + std::to_string(ended) + "/" + std::to_string(recorder.thread_count) +
               " スレッドが停止に応答せず — WAV は確定する");
      break;
    }
    Message message;
    const auto got = recorder.channel->receive_until(deadline, message);
    if (got != CaptureChannel::Received::Message) {
      log_line("[winrec] 停止待ちがタイムアウト — WAV は確定する");
      break;
    }
    if (message.kind == Message::Kind::Ended) {
      log_line(std::string("[winrec] ") + kSourceNames[message.source] + " スレッド停止を確認");
      ++ended;
    }
  }
  // Runs even when a thread has not answered. Such a thread holds its own reference to the mix, so
  // the object stays alive for it.
  auto summary = finish_mix(*recorder.mix);
  if (summary)
    log_line("[winrec] 停止: " + *summary);
  return summary;
}

// The failure phrase is tested first, so a text with both phrases is "failed"; a text with
// neither, even an empty one, is "ok".
std::string classify_system_audio_state(std::string_view text) {
  if (text.find("システム音声キャプチャ失敗") != std::string_view::npos)
    return "failed";
  if (text.find("システム音声キャプチャ停止") != std::string_view::npos)
    return "stopped";
  return "ok";
}

std::expected<std::vector<std::string>, std::string>
windows_recording_spike(std::uint64_t duration_secs) {
  // A longer test would hold both devices for as long as it was told, up to for ever.
  if (duration_secs > kSpikeLimitSecs)
    return std::unexpected("録音テストの長さは " + std::to_string(kSpikeLimitSecs) +
                           " 秒以内で指定してください。");
  // Both tests would write the same two files.
  static std::mutex one_at_a_time;
  // Held for the whole test, so a second caller waits until the first recording is finished.
  std::lock_guard guard(one_at_a_time);

  const fs::path folder = storage::data_dir() / "output";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return std::unexpected("出力先を作成できません: " + storage::io_error_text(ec));
  const fs::path wav = folder / "spike_mix.wav";
  const fs::path debug_log = folder / "spike_debug.log";
  {
    // Creates or empties the log up front, because the silence marker is appended only to an
    // existing file. If this fails, the test still runs and just the marker is lost.
    const int fd = ::open(debug_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
      ::close(fd);
  }
  // The WAV is created exclusively: the previous test's file makes way first.
  fs::remove(wav, ec);

  auto recorder = start_windows_recorder(wav, /*mic_only=*/false, debug_log);
  if (!recorder)
    return std::unexpected(recorder.error());
  std::this_thread::sleep_for(std::chrono::seconds(duration_secs));
  auto summary = stop_windows_recorder(**recorder);
  if (!summary)
    return std::unexpected(summary.error());
  return std::vector<std::string>{platform::to_text_lossy(wav.native()), *summary};
}

} // namespace tesmera::recording
