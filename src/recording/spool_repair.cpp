/*
 * Rebuilds a meeting's WAV from the raw float spools a recording left behind, or completes the
 * header of the WAV itself when there are none. recover_recording checks the path, takes a lock
 * per recording, clears old temporaries, finds the spools and passes them to mix_spools_to_wav.
 * That reads them twice, first for the peak and then to write 16-bit samples into a temporary
 * file, which replaces the target by rename. The spools are deleted only after that, so a repair
 * that fails can be tried again.
 */
#include "recording/spool_repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "recording/audio_names.hpp"
#include "recording/kept_recording.hpp"
#include "recording/wav_writer.hpp"
#include "storage/data_dir.hpp"
#include "storage/meeting_paths.hpp"

namespace tesmera::recording {
namespace fs = std::filesystem;
namespace {

// Both passes work in blocks of this size (262144 bytes of floats per spool), so memory use does
// not grow with the length of the recording.
constexpr std::size_t kBlockSamples = 65'536;
constexpr auto kStabilityWait = std::chrono::milliseconds(1500);

constexpr std::string_view kNotRepairableText = "この議事録の録音は復元の対象ではありません";
constexpr std::string_view kNoSpoolText = "録音の生データが見つかりません";
constexpr std::string_view kEmptySpoolsText = "録音の生データが空でした";
constexpr std::string_view kTooLongText = "録音が長すぎて WAV に書けません";
constexpr std::string_view kSilentRecordingText =
    "録音が無音でした。マイクの設定をご確認ください。";

// Together with the process id, this gives each mix in this process a temporary name of its own.
std::atomic<std::uint64_t> g_temp_sequence{0};

// Must be called directly after the failed system call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::string path_text(const fs::path& p) {
  return platform::to_text_lossy(p.native());
}

// Sole owner of a file descriptor; -1 means that it holds none. Moving hands the descriptor over,
// so it is closed once.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      ::close(std::exchange(fd_, -1));
  }
  // Gives up the descriptor without closing it, for a caller that closes it itself in order to
  // check the result.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_ = -1;
};

// Length of a file through its descriptor, 0 when unreadable.
std::uint64_t length_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0)
    return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// One spool read from the start in blocks; at most `samples` samples are taken from it, and
// everything beyond them (or beyond its end) reads as silence.
struct SpoolReader {
  Fd fd;
  // Samples still to be taken. It is set from the length measured at the start, so both passes
  // cover the same samples even if the file grows in between.
  std::uint64_t remaining = 0;

  // Fills `block` with the next `count` samples. Error: the system's error.
  std::expected<void, std::error_code> read(float* block, std::size_t count) {
    // Zeros go in first, so whatever the file does not fill is already silence. With 10000 samples
    // remaining and a count of 65536, 40000 bytes are read and the last 55536 samples stay 0.
    std::fill(block, block + count, 0.0f);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining)) * sizeof(float);
    // Reduced by the amount asked for, not by what arrives, so a file that has become shorter
    // still keeps in step with the other spool.
    remaining -= want / sizeof(float);
    auto* bytes = reinterpret_cast<char*>(block);
    std::size_t got = 0;
    while (fd.get() >= 0 && got < want) {
      const ssize_t n = ::read(fd.get(), bytes + got, want - got);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return std::unexpected(last_error());
      }
      if (n == 0)
        break; // shorter than it was: the rest is silence
      got += static_cast<std::size_t>(n);
    }
    const std::size_t whole = got / sizeof(float);
    // 10 bytes make 2 whole samples and half of a third. Those two stray bytes already lie in the
    // block and would form a meaningless value, so that sample is set to silence.
    if (got % sizeof(float) != 0)
      block[whole] = 0.0f;
    // The spools hold little-endian floats, so a big-endian host has to swap each sample it read.
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < whole; ++i)
        block[i] = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(block[i])));
    }
    return {};
  }
};

struct SpoolInput {
  std::optional<fs::path> path;
  std::uint64_t samples = 0;
};

// Opens the spool for a pass; an absent spool gives a reader of silence.
std::expected<SpoolReader, std::string> open_spool(const SpoolInput& spool) {
  SpoolReader reader;
  // Still 0 when the spool is opened only to measure it, as the first loop of mix_spools_to_wav
  // does.
  reader.remaining = spool.samples;
  if (!spool.path)
    return reader;
  const int fd = ::open(spool.path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(path_text(*spool.path) + ": " + storage::io_error_text(last_error()));
  reader.fd = Fd(fd);
  return reader;
}

bool write_all(int fd, const void* data, std::size_t size) {
  return storage::write_all(fd, std::string_view(static_cast<const char*>(data), size));
}

// One repair per recording at a time, in this process.
class RepairLocks {
public:
  class Guard {
  public:
    // Waits until no other guard holds the same key, then enters it. The mutex is free during the
    // repair itself, so repairs of different recordings run side by side.
    Guard(RepairLocks& locks, std::string key) : locks_(locks), key_(std::move(key)) {
      std::unique_lock lock(locks_.mutex_);
      locks_.released_.wait(lock, [&] { return !locks_.busy_.contains(key_); });
      locks_.busy_.insert(key_);
    }
    ~Guard() {
      {
        std::lock_guard lock(locks_.mutex_);
        locks_.busy_.erase(key_);
      }
      // Waiters for different keys share one condition variable. Waking a single one could pick a
      // waiter whose key is still busy and leave the right one asleep.
      locks_.released_.notify_all();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    RepairLocks& locks_;
    std::string key_;
  };

private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> busy_;
};

RepairLocks& repair_locks() {
  static RepairLocks locks;
  return locks;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<stem>.recover.tmp" or "<stem>.recover.<pid>.<seq>.tmp".
bool is_repair_temp_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem))
    return false;
  // After the stem, ".recover." must follow directly, so the temporaries of "meeting_x_2" are not
  // taken for those of "meeting_x".
  name.remove_prefix(stem.size());
  if (!name.starts_with(".recover.") || !name.ends_with(".tmp"))
    return false;
  name.remove_prefix(std::string_view(".recover.").size());
  // In ".recover.tmp" the prefix and suffix share a dot, which leaves "tmp". This is tested first
  // because the remainder is shorter than the four characters removed next.
  if (name == "tmp")
    return true;
  name.remove_suffix(std::string_view(".tmp").size());
  // "812.3" is accepted as two numbers; "812" has no dot, and "812.3.1" leaves "3.1", which is not
  // all digits.
  const std::size_t dot = name.find('.');
  return dot != std::string_view::npos && all_digits(name.substr(0, dot)) &&
         all_digits(name.substr(dot + 1));
}

// Call this only while holding the recording's RepairLocks guard: it would otherwise delete the
// temporary that another repair in this process is writing. Errors are ignored, and a folder that
// cannot be read ends the loop.
void remove_leftover_temps(const fs::path& folder, std::string_view stem) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (is_repair_temp_name(name, stem)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

std::vector<std::uint64_t> file_lengths(const std::vector<fs::path>& spools) {
  std::vector<std::uint64_t> lengths;
  for (const auto& p : spools) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    // An unreadable or vanished file counts as length 0, so one that disappears during the
    // stability wait shows up as changed.
    lengths.push_back(ec ? 0 : static_cast<std::uint64_t>(size));
  }
  return lengths;
}

// True when a file's length changed over the stability wait: a capture is still writing.
bool still_growing(const std::vector<fs::path>& files) {
  const auto before = file_lengths(files);
  std::this_thread::sleep_for(kStabilityWait);
  return file_lengths(files) != before;
}

} // namespace

// The result is empty when the path has no usable folder, name or UTF-8 stem. Otherwise it holds
// the system spool before the microphone spool, leaving out those that do not exist.
std::vector<fs::path> spool_paths_for(std::string_view recording_path) {
  const auto name = storage::path_file_name(recording_path);
  if (!name)
    return {};
  const fs::path folder = storage::path_folder(recording_path);
  const auto stem = storage::file_stem_of(*name);
  if (folder.empty() || !stem || !platform::is_utf8(*stem))
    return {};
  std::vector<fs::path> spools;
  for (std::string_view suffix : {kSystemSpoolSuffix, kMicSpoolSuffix}) {
    fs::path p = folder / (*stem + std::string(suffix));
    struct stat st {};
    // A sample takes 4 bytes, so a smaller file holds no complete one and counts as absent.
    if (::stat(p.c_str(), &st) == 0 && st.st_size > 3)
      spools.push_back(std::move(p));
  }
  return spools;
}

bool recording_spool_exists(std::string_view recording_path) {
  return !spool_paths_for(recording_path).empty();
}

// Answers the number of samples written. The target is left untouched until the final rename, so
// after an error it still has its former content.
std::expected<std::uint64_t, std::string>
mix_spools_to_wav(const std::optional<fs::path>& system_spool,
                  const std::optional<fs::path>& mic_spool, const fs::path& target) {
  std::array<SpoolInput, 2> inputs{SpoolInput{system_spool}, SpoolInput{mic_spool}};
  std::uint64_t n = 0;
  for (auto& input : inputs) {
    if (!input.path)
      continue;
    auto reader = open_spool(input);
    if (!reader)
      return std::unexpected(reader.error());
    // The division drops an incomplete last sample: 4002 bytes give 1000 samples. The longer spool
    // sets the length of the mix, and the shorter one is continued with silence.
    input.samples = length_of(reader->fd.get()) / sizeof(float);
    n = std::max(n, input.samples);
  }
  if (n == 0)
    return std::unexpected(std::string(kEmptySpoolsText));
  if (n > kMaxWavSamples)
    return std::unexpected(std::string(kTooLongText));

  std::vector<float> sys_block(kBlockSamples);
  std::vector<float> mic_block(kBlockSamples);

  // Pass 1: the peak of the sum, to know whether the mix must be normalised.
  float peak = 0.0f;
  {
    auto sys = open_spool(inputs[0]);
    if (!sys)
      return std::unexpected(sys.error());
    auto mic = open_spool(inputs[1]);
    if (!mic)
      return std::unexpected(mic.error());
    for (std::uint64_t done = 0; done < n;) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSamples, n - done));
      if (auto r = sys->read(sys_block.data(), count); !r)
        return std::unexpected(storage::io_error_text(r.error()));
      if (auto r = mic->read(mic_block.data(), count); !r)
        return std::unexpected(storage::io_error_text(r.error()));
      // `peak` has to be the first argument: a comparison with NaN is false, so std::max then
      // keeps the peak found so far and a broken sample does not spoil it.
      for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(sys_block[i] + mic_block[i]));
      done += count;
    }
  }
  // Loud mixes are scaled down but quiet ones are not raised. With a peak of 1.6, a sum of 0.4
  // becomes 0.25; with a peak of 0.5 it stays 0.4.
  const bool normalise = peak > 1.0f;

  // Pass 2: the file, through a temporary of our own beside the target.
  const fs::path folder = target.parent_path();
  const std::string stem =
      storage::file_stem_of(target.filename().native()).value_or(target.filename().native());
  const fs::path temp = folder / (stem + ".recover." + std::to_string(platform::process_id()) +
                                  "." + std::to_string(g_temp_sequence.fetch_add(1)) + ".tmp");
  auto write_failed = [&](const std::string& text) {
    ::unlink(temp.c_str());
    return std::unexpected("WAV に書けませんでした (" + text + ")");
  };
  // O_EXCL guarantees that the file is newly made here, which is what entitles write_failed to
  // delete it.
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                storage::kPrivateFileMode));
  if (out.get() < 0) {
    const std::string text = storage::io_error_text(last_error());
    return std::unexpected("WAV に書けませんでした (" + text + ")"); // not ours to delete
  }
  // The size is known in advance, so the header can be written first: 48000 samples of 2 bytes
  // give 96000 data bytes. SpoolReader's padding ensures that exactly that many follow.
  const auto header = wav_header(2 * n);
  if (!write_all(out.get(), header.data(), header.size()))
    return write_failed(storage::io_error_text(last_error()));
  {
    // The spools are opened afresh because the first pass has read them to their end.
    auto sys = open_spool(inputs[0]);
    if (!sys)
      return write_failed(sys.error());
    auto mic = open_spool(inputs[1]);
    if (!mic)
      return write_failed(mic.error());
    std::vector<std::int16_t> pcm(kBlockSamples);
    for (std::uint64_t done = 0; done < n;) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSamples, n - done));
      if (auto r = sys->read(sys_block.data(), count); !r)
        return write_failed(storage::io_error_text(r.error()));
      if (auto r = mic->read(mic_block.data(), count); !r)
        return write_failed(storage::io_error_text(r.error()));
      const float scale = normalise ? peak : 1.0f;
      for (std::size_t i = 0; i < count; ++i) {
        float s = sys_block[i] + mic_block[i];
        if (normalise)
          s = s / scale;
        // Only NaN differs from itself. It is replaced before the clamp, whose comparisons would
        // all be false and would let it through.
        s = (s == s) ? s : -1.0f;
        s = std::clamp(s, -1.0f, 1.0f);
        pcm[i] = to_pcm16(s);
      }
      // WAV samples are little-endian, so a big-endian host swaps them before writing.
      if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < count; ++i)
          pcm[i] = static_cast<std::int16_t>(std::byteswap(static_cast<std::uint16_t>(pcm[i])));
      }
      if (!write_all(out.get(), pcm.data(), count * sizeof(std::int16_t)))
        return write_failed(storage::io_error_text(last_error()));
      done += count;
    }
  }
  // The data must reach the disk before the rename; otherwise a power failure could leave the
  // target's name on incomplete content.
  if (::fsync(out.get()) != 0)
    return write_failed(storage::io_error_text(last_error()));
  // Released first, so that the destructor of `out` does not close the same number again, which
  // might by then belong to another file.
  if (::close(out.release()) != 0)
    return write_failed(storage::io_error_text(last_error()));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // The text is made before the unlink, which could overwrite errno.
    const std::string text = storage::io_error_text(last_error());
    ::unlink(temp.c_str());
    return std::unexpected("WAV を置き換えられませんでした (" + text + ")");
  }
  // The rename must be on disk before the caller deletes the spools it came from.
  storage::sync_folder(folder);
  return n;
}

// Answers the path of the repaired WAV. With `check_stable` it first waits 1.5 seconds to see
// whether the files still grow; a caller that knows the recorder has stopped passes false.
std::expected<std::string, std::string> recover_recording(std::string_view recording_path,
                                                          bool check_stable) {
  const auto name = storage::path_file_name(recording_path);
  // The paths deleted and replaced below are derived from this argument, so only names starting
  // with "meeting_" that lie directly in the output folder are let through.
  if (!name || !platform::is_utf8(*name) || name->size() < 8 || !name->starts_with("meeting_") ||
      !storage::lies_directly_in(recording_path, storage::output_dir())) {
    return std::unexpected(std::string(kNotRepairableText));
  }
  const fs::path folder = storage::path_folder(recording_path);
  const std::string stem = storage::file_stem_of(*name).value_or(*name);

  // Held for the whole repair: a second repair of the same recording (the command beside the
  // stop of a recording) waits and then finds the spools gone.
  RepairLocks::Guard guard(repair_locks(), audio_job_key(fs::path(recording_path)).native());
  remove_leftover_temps(folder, stem);

  // Looked up only once the guard is held, because a repair that ran before this one may have
  // deleted the spools.
  const std::vector<fs::path> spools = spool_paths_for(recording_path);
  std::optional<fs::path> system_spool;
  std::optional<fs::path> mic_spool;
  for (const auto& p : spools) {
    if (!system_spool && p.native().ends_with(kSystemSpoolSuffix))
      system_spool = p;
    else if (!mic_spool && p.native().ends_with(kMicSpoolSuffix))
      mic_spool = p;
  }
  if (!system_spool && !mic_spool) {
    // Without spools, a recording cut off by a crash is repaired from its own WAV: the header
    // is made to cover every sample on disk. One that never got a sample has nothing to offer.
    // A recorder writing no spools still grows its WAV several times a second, so a recording
    // still under way is told apart the same way, before its header is touched.
    if (check_stable && still_growing({fs::path(recording_path)}))
      return std::unexpected(std::string(kStillGrowingText));
    const auto kept = complete_recording_header(recording_path);
    if (!kept)
      return std::unexpected(kept.error());
    if (*kept && (*kept)->data_bytes == 0)
      return std::unexpected(std::string(kSilentRecordingText));
    // A header that needed no change means that there was nothing to repair, so this case ends in
    // the same answer as a recording that offers nothing: no raw data found.
    if (*kept && (*kept)->header_fixed)
      return std::string(recording_path);
    return std::unexpected(std::string(kNoSpoolText));
  }

  if (check_stable) {
    if (still_growing(spools))
      return std::unexpected(std::string(kStillGrowingText));
  }

  // The result is a ".wav" whatever extension the argument has, so the returned path can differ
  // from the one passed in.
  const fs::path target = folder / (stem + ".wav");
  if (auto mixed = mix_spools_to_wav(system_spool, mic_spool, target); !mixed)
    return std::unexpected(mixed.error());
  // Reached only when the new WAV is in place. A spool that cannot be deleted does not turn the
  // repair into a failure; it stays and is found again by spool_paths_for.
  for (const auto& p : spools) {
    std::error_code ignored;
    fs::remove(p, ignored);
  }
  return path_text(target);
}

} // namespace tesmera::recording
