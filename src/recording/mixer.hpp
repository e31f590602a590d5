// The shared state into which the capture sources of one recording deliver: it lines them up
// on one output timeline, sums them, converts the sum to 16-bit samples and streams them into
// the WAV file as soon as every active source has reached them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording/wav_writer.hpp"

namespace tesmera::recording {

// Capture sources, by index.
inline constexpr std::size_t kMicSource = 0;
inline constexpr std::size_t kLoopbackSource = 1;

// A source more than this many samples behind the other (60 s) is moved forward as silence.
inline constexpr std::uint64_t kStallLimitSamples = 960'000;
// The header is rewritten at the first flush after this many further samples (2 s).
inline constexpr std::uint64_t kHeaderRefreshSamples = 32'000;
// Padding to the wall clock stops this far (0.1 s) short of it.
inline constexpr std::uint64_t kWallClockMarginSamples = 1'600;

inline constexpr const char* kStallWarning =
    "[winrec] ソースが60秒以上停滞 — 停滞側を無音として強制フラッシュ";

// The monotonic clock the wall-clock padding reads; tests pass a manual one.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;
MonotonicNow steady_now();

// Receives diagnostic warnings (the default writes them to standard error).
using WarningSink = std::function<void(const std::string&)>;

struct MixState {
  std::mutex lock;

  // Sums for output samples written, written + 1, ...; elements past its end count as 0.0,
  // so padding a source with silence never grows it.
  std::vector<float> pending;
  std::uint64_t written = 0;
  std::array<std::uint64_t, 2> pos{};
  std::array<std::uint64_t, 2> zero_fill{};
  std::uint64_t clips = 0;
  std::uint64_t last_refresh = 0;
  std::optional<std::string> first_error;
  std::optional<WavWriter> writer;
  std::array<bool, 2> active{true, true};
  WarningSink warn;

  MixState() = default;
  MixState(const MixState&) = delete;
  MixState& operator=(const MixState&) = delete;
  // A state released without finish_mix still leaves a valid WAV (failures ignored).
  ~MixState();
};

// Creates the WAV (never replacing an existing file) and the state. Error:
// "録音ファイルを作成できません: " and the system's text.
std::expected<std::shared_ptr<MixState>, std::string>
create_mix_state(const std::filesystem::path& wav_path, bool mic_only, WarningSink warn = {});

// Mixes one chunk of a source into the timeline and writes what every source has reached.
void add_source_samples(MixState& mix, std::size_t source, std::span<const float> samples);

// Moves a source that has fallen behind the wall clock (measured from `start`) forward as
// silence, up to 0.1 s short of it.
void pad_source_to_wall_clock(MixState& mix, std::size_t source,
                              std::chrono::steady_clock::time_point start,
                              const MonotonicNow& now = steady_now());

// Writes what every active source has reached. The caller holds mix.lock.
void flush_mix(MixState& mix);

// Pads the shorter source, writes the rest, finalises the file (synced to disk) and answers
// the summary line, or an error text.
std::expected<std::string, std::string> finish_mix(MixState& mix);

} // namespace tesmera::recording
