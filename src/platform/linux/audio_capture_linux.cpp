// PulseAudio client capture. Each stream owns its main loop, driven only by the thread that
// reads it, so every wait is a bounded loop iteration rather than a blocking simple-API call.
#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/audio_capture.hpp"

namespace tesmera::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 10 ms of 16 kHz stereo float frames: the server hands over data in pieces this small.
constexpr std::uint32_t kFragmentBytes = 1'280;
// How often a pending opening looks at its cancel flag.
constexpr auto kOpenPoll = 100ms;

// Builds the text for a PulseAudio error code: PA_ERR_NOENTITY, which is 5, ends in "(code 5)",
// while a refusal ends in kAccessDeniedCode in place of the number. A null from pa_strerror is
// replaced, because appending it to a string would be undefined.
std::string error_text(int code) {
  std::string text = "PulseAudio returned an error: ";
  const char* message = pa_strerror(code);
  text += message != nullptr ? message : "unknown error";
  // An access refusal carries the code the rest of the program knows it by.
  if (code == PA_ERR_ACCESS)
    text += std::string(" (") + kAccessDeniedCode + ")";
  else
    text += " (code " + std::to_string(code) + ")";
  return text;
}

// open() takes the context, the server's reply and the stream through their states in turn; after
// that the reader alternates read() and wait(). Both use stream_ and context_ without a null
// check, so they need an open() that succeeded. PulseAudio's callbacks run inside the loop turns
// made here, on the calling thread, which is why readable_ needs no lock.
class PulseStream final : public CaptureStream {
public:
  PulseStream() : loop_(pa_mainloop_new()) {}
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;
  ~PulseStream() override {
    // The callbacks go first, since disconnecting can change a state and would call back into an
    // object that is being destroyed. The stream is released before its context and the context
    // before the loop, because each still uses the one after it. An open() that failed leaves some
    // of them null.
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr)
      pa_mainloop_free(loop_);
  }

  std::expected<void, std::string> open(const CaptureOpenOptions& options) {
    const auto step = [&](const std::string& text) {
      if (options.step)
        options.step(text);
    };
    if (loop_ == nullptr)
      return std::unexpected(error_text(PA_ERR_INTERNAL));
    const bool mic = options.endpoint == CaptureEndpoint::Microphone;
    if (mic && options.raw)
      step("raw mode 未対応: PulseAudio の録音ストリームにはエフェクトを迂回するモードがありません "
           "— 通常モードで続行");

    step("サーバーに接続");
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Tesmera");
    if (context_ == nullptr)
      return std::unexpected(error_text(PA_ERR_INTERNAL));
    // With NOAUTOSPAWN a missing server is an error and isn't started for us. A negative result is
    // an immediate failure; a later one shows in the context's state, so that is checked again
    // after the wait.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(error_text(pa_context_errno(context_)));
    if (auto ready = wait_until(options, [&] { return context_settled(); }); !ready)
      return ready;
    if (pa_context_get_state(context_) != PA_CONTEXT_READY)
      return std::unexpected(error_text(pa_context_errno(context_)));

    step(mic ? "既定の入力デバイスを取得 (Capture)" : "既定の出力デバイスを取得 (Render)");
    ServerNames names;
    // The reply is written into `names`, a local, during later loop turns. If open() gives up
    // early, nothing turns the loop again before the context is disconnected, so the callback
    // can't reach a local that is gone.
    pa_operation* op = pa_context_get_server_info(context_, &ServerNames::receive, &names);
    if (op == nullptr)
      return std::unexpected(error_text(pa_context_errno(context_)));
    // A lost context also ends the wait, since no reply can come through it. The operation is
    // released before the result is looked at, so a cancelled opening doesn't leak it.
    auto done = wait_until(options, [&] {
      return pa_operation_get_state(op) != PA_OPERATION_RUNNING || !context_alive();
    });
    pa_operation_unref(op);
    if (!done)
      return done;
    if (!names.received || !context_alive())
      return std::unexpected(error_text(pa_context_errno(context_)));
    std::string device = mic ? names.source : names.sink;
    if (device.empty())
      return std::unexpected(error_text(PA_ERR_NOENTITY));
    // PulseAudio offers what a sink plays as a source named after it: the sink "speakers" is
    // recorded from "speakers.monitor". The microphone's source name is used as it stands.
    if (!mic)
      device += ".monitor";

    step("ストリームを開始 (" + device + ", 16000 Hz stereo float, 断片 10 ms)");
    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, kCaptureRate, kCaptureChannels};
    stream_ = pa_stream_new(context_, "Tesmera capture", &sample_format, nullptr);
    if (stream_ == nullptr)
      return std::unexpected(error_text(pa_context_errno(context_)));
    pa_stream_set_read_callback(stream_, &PulseStream::on_readable, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentBytes;
    // A device that goes away must be noticed as lost, not silently swapped for another.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, device.c_str(), &attr, flags) < 0)
      return std::unexpected(error_text(pa_context_errno(context_)));
    if (auto ready = wait_until(options, [&] { return stream_settled(); }); !ready)
      return ready;
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
      return std::unexpected(error_text(pa_context_errno(context_)));
    return {};
  }

  // Appends to `out` what has arrived and returns without waiting; success with nothing appended
  // means that there is no data yet. Bytes already appended stay in `out` when a later piece
  // fails.
  std::expected<void, std::string> read(std::vector<std::uint8_t>& out) override {
    // Let the loop take in whatever the server has sent, without waiting.
    while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
    if (auto lost = check_alive(); !lost)
      return lost;
    for (;;) {
      const std::size_t readable = pa_stream_readable_size(stream_);
      if (readable == static_cast<std::size_t>(-1))
        return std::unexpected(error_text(pa_context_errno(context_)));
      if (readable == 0)
        return {};
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0)
        return std::unexpected(error_text(pa_context_errno(context_)));
      // Zero bytes means that the buffer is empty and there is nothing to drop. A hole has a null
      // pointer but a length above zero, and must be dropped like data, or the next peek would
      // return it again.
      if (bytes == 0)
        return {};
      const std::size_t at = out.size();
      if (data == nullptr) {
        out.resize(at + bytes, 0); // a hole in the stream: silence of that length
      } else {
        const auto* first = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), first, first + bytes);
      }
      if (pa_stream_drop(stream_) < 0)
        return std::unexpected(error_text(pa_context_errno(context_)));
    }
  }

  // Returns on data, on a lost context or stream, or at the deadline, without telling which; the
  // next read() finds out. Data already buffered ends it at once, and so does the error value of
  // pa_stream_readable_size, which isn't zero. `left` must be above zero because a negative
  // timeout would make the loop wait without limit.
  void wait(std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    readable_ = false;
    while (!readable_ && pa_stream_readable_size(stream_) == 0 && context_alive() &&
           pa_stream_get_state(stream_) == PA_STREAM_READY) {
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return;
      if (!iterate(left))
        return;
    }
  }

private:
  struct ServerNames {
    bool received = false;
    std::string source;
    std::string sink;
    static void receive(pa_context*, const pa_server_info* info, void* self) {
      auto* names = static_cast<ServerNames*>(self);
      names->received = true;
      if (info == nullptr)
        return;
      if (info->default_source_name != nullptr)
        names->source = info->default_source_name;
      if (info->default_sink_name != nullptr)
        names->sink = info->default_sink_name;
    }
  };

  static void on_readable(pa_stream*, std::size_t, void* self) {
    static_cast<PulseStream*>(self)->readable_ = true;
  }

  // One bounded turn of the loop: waits at most `limit` for something to happen.
  bool iterate(std::chrono::microseconds limit) {
    // The cap keeps the value within an int. A limit of 2.5 s is therefore spread over turns of at
    // most 1,000,000 µs, and the callers loop until their own condition or deadline is met.
    const auto usec = static_cast<int>(std::min<std::int64_t>(limit.count(), 1'000'000));
    if (pa_mainloop_prepare(loop_, usec) < 0)
      return false;
    if (pa_mainloop_poll(loop_) < 0)
      return false;
    return pa_mainloop_dispatch(loop_) >= 0;
  }

  template <class Done>
  std::expected<void, std::string> wait_until(const CaptureOpenOptions& options, Done done) {
    // The condition is tested before the cancel flag, so a step that has finished counts as done
    // even if a stop was asked for meanwhile.
    while (!done()) {
      if (options.cancel != nullptr && options.cancel->load())
        return std::unexpected("録音の停止により中断");
      if (!iterate(kOpenPoll))
        return std::unexpected(error_text(PA_ERR_INTERNAL));
    }
    return {};
  }

  bool context_settled() const {
    const pa_context_state_t s = pa_context_get_state(context_);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  }
  bool context_alive() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  bool stream_settled() const {
    const pa_stream_state_t s = pa_stream_get_state(stream_);
    return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s) || !context_alive();
  }

  std::expected<void, std::string> check_alive() const {
    if (!context_alive() || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      // The context may hold no error although the stream is gone. PA_ERR_KILLED then stands in,
      // so that the text doesn't give success as the reason.
      const int code = pa_context_errno(context_);
      return std::unexpected(error_text(code != PA_OK ? code : PA_ERR_KILLED));
    }
    return {};
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool readable_ = false;
};

class PulseBackend final : public CaptureBackend {
public:
  std::expected<std::unique_ptr<CaptureStream>, std::string>
  open(const CaptureOpenOptions& options) override {
    auto stream = std::make_unique<PulseStream>();
    if (auto opened = stream->open(options); !opened)
      return std::unexpected(opened.error());
    return std::unique_ptr<CaptureStream>(std::move(stream));
  }
};

} // namespace

std::shared_ptr<CaptureBackend> pulse_capture_backend() {
  static const std::shared_ptr<CaptureBackend> backend = std::make_shared<PulseBackend>();
  return backend;
}

} // namespace tesmera::platform
