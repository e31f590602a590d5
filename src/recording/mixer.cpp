/*
 * Lines up two capture sources on one sample timeline, sums them and streams the result to a WAV
 * file as 16-bit samples. Each source has its own position; a delivery is added into a shared
 * buffer at that position, and the stretch that the slowest active source has reached is then
 * written and dropped from the buffer. Sources that lag are advanced as silence, which is tallied
 * apart from real data. The state's lock guards deliveries, padding and finishing, and finishing
 * consumes the writer.
 */
#include "recording/mixer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>

#include "storage/data_dir.hpp"

namespace tesmera::recording {
namespace {

constexpr std::size_t kConvertBlock = 4096;

std::string tenths(double value) {
  // to_chars rounds the exact binary value to one decimal, an exact tie to the even digit.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

double seconds_of(std::uint64_t samples) {
  return static_cast<double>(samples) / kSampleRate;
}

// Converts and writes k output samples: the first `physical` come from `sums`, the rest are
// silence. A failed write drops the rest of the batch and keeps the first failure's text.
void write_batch(MixState& mix, const float* sums, std::size_t physical, std::uint64_t k) {
  std::int16_t out[kConvertBlock];
  std::uint64_t done = 0;
  std::uint64_t clips = 0;
  while (done < k) {
    // For k = 10,000 the blocks are 4096, 4096 and 1808 samples, so the stack buffer bounds the
    // size of each write.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kConvertBlock, k - done));
    std::size_t real = 0;
    // Guarded because the unsigned difference would wrap once done has passed physical. With
    // physical = 5000, the second block takes 904 real samples and fills the other 3192 with
    // zeros.
    if (done < physical)
      real = std::min<std::size_t>(n, physical - static_cast<std::size_t>(done));
    const float* src = sums + done;
    for (std::size_t i = 0; i < real; ++i) {
      // Limit to [-1, 1] counting clamps (not-a-number gives 0, uncounted); branch-free
      // so the loop vectorises.
      float x = src[i];
      const bool above = x > 1.0f;
      const bool below = x < -1.0f;
      clips += static_cast<std::uint64_t>(above) + static_cast<std::uint64_t>(below);
      x = above ? 1.0f : x;
      x = below ? -1.0f : x;
      // Only not-a-number differs from itself; both comparisons above were false for it, so it was
      // not counted as a clamp.
      x = (x == x) ? x : 0.0f;
      out[i] = to_pcm16(x);
    }
    std::fill(out + real, out + n, std::int16_t{0});
    done += n;
    if (auto r = mix.writer->write_samples({out, n}); !r) {
      if (!mix.first_error)
        mix.first_error = storage::io_error_text(r.error());
      break;
    }
  }
  mix.clips += clips;
}

} // namespace

MonotonicNow steady_now() {
  return [] { return std::chrono::steady_clock::now(); };
}

MixState::~MixState() {
  // finish_mix empties the writer, so a finished recording is not finalised a second time here.
  if (writer)
    (void)writer->finalize();
}

std::expected<std::shared_ptr<MixState>, std::string>
create_mix_state(const std::filesystem::path& wav_path, bool mic_only, WarningSink warn) {
  auto writer = WavWriter::create(wav_path);
  if (!writer)
    return std::unexpected("録音ファイルを作成できません: " +
                           storage::io_error_text(writer.error()));
  auto mix = std::make_shared<MixState>();
  mix->pending.reserve(32'000);
  mix->writer.emplace(std::move(*writer));
  // With mic_only the loopback source is inactive, so its position, which stays at 0, does not
  // hold back the flush.
  mix->active = {true, !mic_only};
  mix->warn = warn ? std::move(warn)
                   : WarningSink([](const std::string& line) { std::cerr << line << std::endl; });
  return mix;
}

void flush_mix(MixState& mix) {
  std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t hi = 0;
  bool any = false;
  for (std::size_t s = 0; s < 2; ++s) {
    if (!mix.active[s])
      continue;
    any = true;
    lo = std::min(lo, mix.pos[s]);
    hi = std::max(hi, mix.pos[s]);
  }
  if (!any)
    return;

  // Without this limit a silent source would stop all writing and pending would keep growing. With
  // positions 1,000,000 and 10,000, newlo is 40,000: the slower source gains 30,000 samples of
  // zero fill and writing goes on up to 40,000.
  if (hi > lo + kStallLimitSamples) {
    if (mix.warn)
      mix.warn(kStallWarning);
    const std::uint64_t newlo = hi - kStallLimitSamples;
    for (std::size_t s = 0; s < 2; ++s) {
      if (mix.active[s] && mix.pos[s] < newlo) {
        mix.zero_fill[s] += newlo - mix.pos[s];
        mix.pos[s] = newlo;
      }
    }
    lo = newlo;
  }
  if (lo <= mix.written)
    return;

  // pending counts as zeros past its end, so k is never cut short by its length.
  const std::uint64_t k = lo - mix.written;
  const std::size_t physical =
      static_cast<std::size_t>(std::min<std::uint64_t>(k, mix.pending.size()));
  if (mix.writer)
    write_batch(mix, mix.pending.data(), physical, k);
  // Dropping the written samples keeps element 0 of pending at output sample `written`, which
  // add_source_samples relies on for its offset.
  mix.pending.erase(mix.pending.begin(),
                    mix.pending.begin() + static_cast<std::ptrdiff_t>(physical));
  // Advances even when the write failed, so the timeline and the buffer stay in step; the failure
  // itself is kept in first_error and reported by finish_mix.
  mix.written += k;

  if (mix.written >= mix.last_refresh + kHeaderRefreshSamples) {
    if (mix.writer)
      (void)mix.writer->refresh_header(); // a failed refresh is tried again next time
    mix.last_refresh = mix.written;
  }
}

void add_source_samples(MixState& mix, std::size_t source, std::span<const float> samples) {
  std::lock_guard guard(mix.lock);
  // Cannot wrap for an active source, since flush_mix writes no further than the slowest active
  // position. With written = 1000, a position of 1200 and 480 samples, the chunk is added to
  // elements 200 to 679 of pending.
  const std::uint64_t offset = mix.pos[source] - mix.written;
  const std::uint64_t end = offset + samples.size();
  if (mix.pending.size() < end)
    mix.pending.resize(static_cast<std::size_t>(end), 0.0f);
  float* sums = mix.pending.data() + offset;
  for (std::size_t j = 0; j < samples.size(); ++j)
    sums[j] += samples[j];
  mix.pos[source] += samples.size();
  flush_mix(mix);
}

void pad_source_to_wall_clock(MixState& mix, std::size_t source,
                              std::chrono::steady_clock::time_point start,
                              const MonotonicNow& now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - start).count();
  double elapsed = 0.0;
  if (ns > 0)
    elapsed =
        static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  const double scaled = elapsed * kSampleRate;
  std::uint64_t target = 0;
  // The bound is 2^64; converting a double that large to a 64-bit integer would be undefined, so
  // the target saturates instead.
  if (scaled >= 18446744073709551616.0)
    target = std::numeric_limits<std::uint64_t>::max();
  else if (scaled > 0.0)
    target = static_cast<std::uint64_t>(scaled);
  // After 10 s the target is 160,000 - 1,600 = 158,400 samples; within the first 0.1 s it is 0 and
  // nothing is padded. The margin leaves room for audio that was captured but not yet delivered.
  target = target >= kWallClockMarginSamples ? target - kWallClockMarginSamples : 0;

  std::lock_guard guard(mix.lock);
  // A position is not moved back, so a source that is already ahead of the target keeps its
  // samples.
  if (mix.pos[source] >= target)
    return;
  mix.zero_fill[source] += target - mix.pos[source];
  mix.pos[source] = target;
  // No zeros are put into pending: it reads as silence past its end.
  flush_mix(mix);
}

std::expected<std::string, std::string> finish_mix(MixState& mix) {
  std::lock_guard guard(mix.lock);
  // Levelling both positions makes the slowest equal to the fastest, so the flush below writes
  // everything left in pending. A lone active source needs no levelling.
  if (mix.active[0] && mix.active[1]) {
    const std::uint64_t hi = std::max(mix.pos[0], mix.pos[1]);
    for (std::size_t s = 0; s < 2; ++s) {
      mix.zero_fill[s] += hi - mix.pos[s];
      mix.pos[s] = hi;
    }
  }
  flush_mix(mix);
  if (!mix.writer)
    return std::unexpected("既に finalize 済みです");
  // The writer is taken out of the state before finalising, so a second call gets the error above
  // and the destructor finds nothing to finalise, even if finalising fails here.
  WavWriter writer = std::move(*mix.writer);
  mix.writer.reset();
  const auto finalized = writer.finalize();
  if (!finalized)
    return std::unexpected("録音ファイルの確定に失敗しました: " +
                           storage::io_error_text(finalized.error()));
  // Samples that could not leave the buffer are lost like any other failed write; the file
  // itself was made whole without them.
  if (*finalized && !mix.first_error)
    mix.first_error = storage::io_error_text(**finalized);
  // Checked after finalising, so an earlier write failure is still reported although the file has
  // been closed properly.
  if (mix.first_error)
    return std::unexpected("録音データの書き込みに失敗しました: " + *mix.first_error);

  static constexpr const char* kNames[2] = {"mic", "loopback"};
  std::string summary = "長さ " + tenths(seconds_of(mix.written)) + "s";
  for (std::size_t s = 0; s < 2; ++s) {
    if (!mix.active[s])
      continue;
    // Each advance of a position is either delivered samples or counted zero fill, so the
    // difference is the real data. A position of 160,000 with 24,000 filled gives 8.5s real and
    // 1.5s of zeros.
    summary += std::string(" / ") + kNames[s] + " 実データ " +
               tenths(seconds_of(mix.pos[s] - mix.zero_fill[s])) + "s + ゼロ埋め " +
               tenths(seconds_of(mix.zero_fill[s])) + "s";
  }
  if (mix.clips > 0)
    summary += " / クランプ " + std::to_string(mix.clips) + " サンプル";
  return summary;
}

} // namespace tesmera::recording
