/*
 * Makes short listening clips, replaces finished WAV recordings with FLAC, measures levels and
 * reads recordings and their cached transcripts for the rest of the program. Clips and conversions
 * share one path: a lease registers the job, the temporary file is recorded with the registry,
 * ffmpeg runs without the registry lock, and the result is renamed into place under that lock. A
 * deletion therefore either stops the job before the rename or finds the finished file. Clip names
 * begin with a hash of the path as the caller wrote it, which is how delete_preview_clips finds
 * them again.
 */
#include "recording/audio_ops.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "recording/audio_names.hpp"
#include "recording/kept_recording.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/meeting_files.hpp"
#include "storage/meeting_paths.hpp"
#include "storage/records_meetings.hpp"

namespace tesmera::recording {
namespace {

// Numbers the temporary files within this process; together with the process id it keeps two jobs
// for the same clip or recording from writing to one file.
std::atomic<std::uint64_t> preview_sequence{0};
std::atomic<std::uint64_t> flac_sequence{0};

// `b` must lie between 1 and 63, because shifting a 64-bit value by 64 is undefined. The calls
// below use 13 to 32.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

// SipHash-1-3 with both keys 0, written out here because the cache names depend on these
// exact bits and no Debian library offers this variant.
std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  // One mixing round over the captured state. Each step reads what the one before it wrote, so the
  // order is part of the result.
  const auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  // Rounds down to a multiple of 8: for 13 bytes `whole` is 8, and the other 5 go into the last
  // word.
  const std::size_t whole = bytes.size() & ~std::size_t(7);
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Reading from the highest byte down builds a little-endian word on every machine, so the
    // names do not depend on the host's byte order.
    for (int j = 7; j >= 0; --j)
      m = (m << 8) | static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(j)]);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last word holds the length modulo 256 in its top byte. At most 7 bytes remain, so the
  // largest shift below is 48 and never touches it.
  std::uint64_t b = static_cast<std::uint64_t>(bytes.size()) << 56;
  for (std::size_t j = 0; whole + j < bytes.size(); ++j)
    b |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[whole + j])) << (8 * j);
  v3 ^= b;
  round();
  v0 ^= b;
  // Closes the hash: one round per word above and three here are the 1 and 3 of the variant's
  // name.
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string fixed3(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
  return buffer;
}

// Seconds in hundredths, halves away from zero; nullopt when that does not fit 64 bits.
std::optional<std::int64_t> hundredths(double seconds) {
  const double h = std::round(seconds * 100.0);
  // The negated test also turns away NaN. The upper bound is exclusive because 2^63 is an exact
  // double but one more than int64 can hold.
  if (!(h >= -9223372036854775808.0 && h < 9223372036854775808.0))
    return std::nullopt;
  return static_cast<std::int64_t>(h);
}

std::string path_text(const fs::path& path) {
  return platform::to_text_lossy(path.native());
}

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_big_enough_clip(const fs::path& clip) {
  std::error_code ec;
  // The size must be read before `ec` is tested: a failed file_size returns the largest value,
  // which would pass the comparison without the last check.
  return fs::is_regular_file(clip, ec) && fs::file_size(clip, ec) > 44 && !ec;
}

// An error counts as absent, just like a missing file.
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The tools create their outputs under the umask; recordings, like every data file, are the
// user's alone.
void make_private(const fs::path& path) {
  std::error_code ec;
  fs::permissions(path, static_cast<fs::perms>(storage::kPrivateFileMode),
                  fs::perm_options::replace, ec);
}

bool sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A saved meeting's recording: imports keep the file the user chose, wherever it lies.
bool is_saved_meeting_recording(const fs::path& resolved) {
  // A meeting list that cannot be read grants nothing: the path then has to qualify through the
  // output folder.
  const auto meetings = storage::read_meeting_list();
  if (!meetings)
    return false;
  for (const auto& meeting : *meetings) {
    if (meeting.audioPath.empty())
      continue;
    std::error_code ec;
    const fs::path saved = fs::canonical(meeting.audioPath, ec);
    // Both sides are canonical, so a symlink or a relative spelling still matches. Saved files
    // that no longer exist fail to resolve and are passed over.
    if (!ec && saved == resolved)
      return true;
  }
  return false;
}

std::optional<fs::path> previewable_source(const std::string& audio_path) {
  // An embedded NUL would end the path early at the system call, so a different file from the one
  // named would be examined.
  if (audio_path.empty() || audio_path.find('\0') != std::string::npos)
    return std::nullopt;
  std::error_code ec;
  const fs::path resolved = fs::canonical(audio_path, ec);
  if (ec || !regular_file_at(resolved))
    return std::nullopt;
  // The folder rule comes first since it spares reading the meeting list and resolving every saved
  // path in it.
  if (resolve_directly_in_output_dir(audio_path) || is_saved_meeting_recording(resolved))
    return resolved;
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string>
finished_job_output(AudioJobRegistry& jobs, std::uint64_t id, const fs::path& clip) {
  // Has three answers: the clip's path when it is already there, nullopt when it must be made, and
  // an error when the job was stopped.
  return jobs.with_live_job(id, [&]() -> std::expected<std::optional<std::string>, std::string> {
    if (is_big_enough_clip(clip))
      return path_text(clip);
    return std::nullopt;
  });
}

std::expected<std::string, std::string>
finish_preview_clip(AudioJobRegistry& jobs, std::uint64_t id, std::uint32_t exit_code,
                    const fs::path& temporary, const fs::path& clip) {
  // Runs under the registry lock, so no deletion can slip in between the check that the job is
  // live and the rename.
  return jobs.with_live_job(id, [&]() -> std::expected<std::string, std::string> {
    const auto fall_back = [&]() -> std::expected<std::string, std::string> {
      remove_quietly(temporary);
      if (is_big_enough_clip(clip)) // another request for the same range finished first
        return path_text(clip);
      return std::unexpected(std::string(kPreviewFailedText));
    };
    if (exit_code != 0 || !regular_file_at(temporary))
      return fall_back();
    // The mode is set before the rename, so the clip does not appear under its final name with the
    // wider permissions of the umask.
    make_private(temporary);
    std::error_code ec;
    fs::rename(temporary, clip, ec);
    if (ec)
      return fall_back();
    return path_text(clip);
  });
}

// The name with every trailing ".wav" removed, then every trailing ".WAV".
std::string flac_temp_stem(std::string name) {
  // The order shows in mixed names: "a.WAV.wav" becomes "a", but "a.wav.WAV" becomes "a.wav". The
  // stem only shapes the temporary name.
  for (std::string_view suffix : {".wav", ".WAV"})
    while (name.ends_with(suffix))
      name.resize(name.size() - suffix.size());
  return name;
}

std::optional<double> parse_number(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // A plus before a minus is left in place, so "+-1" is rejected by from_chars and not read as -1.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-')
    text.remove_prefix(1); // from_chars takes no plus sign
  if (text.empty())
    return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12.5 s" and "N/A" give nullopt. from_chars also takes "inf"
  // and "nan", so a level of "-inf" for silence is a valid figure.
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

} // namespace

const AudioTools& audio_tools() {
  // Built on the first call and kept for the life of the process, so callers may hold the
  // reference.
  static const AudioTools tools{audio_jobs(), platform::program_path().parent_path()};
  return tools;
}

fs::path preview_cache_dir() {
  return storage::data_dir() / "cache" / "preview";
}

std::string path_cache_key(std::string_view path) {
  std::string bytes(path);
  // The byte 0xff cannot occur in UTF-8 text. It is part of the hashed bytes, so leaving it out
  // would change every clip name.
  bytes.push_back('\xff');
  char hex[17];
  // Zero padding keeps the hash at 16 digits, so each prefix has the same length and no prefix can
  // be the start of another, different one. The buffer has one more place for the NUL.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
  return "clip_" + std::string(hex) + "_";
}

void clean_preview_cache(std::uint64_t max_age_secs) {
  std::error_code ec;
  fs::directory_iterator it(preview_cache_dir(), ec);
  if (ec)
    return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return;
    std::error_code entry_ec;
    const auto written = it->last_write_time(entry_ec);
    // A time in the future would give a negative age, which the unsigned comparison below would
    // take for a huge one and delete the file.
    if (entry_ec || written > now)
      continue;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
    // Age is in whole seconds and the limit itself is kept: with 86400, a file goes once it is
    // 86401 seconds old.
    if (static_cast<std::uint64_t>(age) > max_age_secs)
      fs::remove(it->path(), entry_ec);
  }
}

std::optional<fs::path> resolve_directly_in_output_dir(std::string_view path) {
  auto resolved = storage::resolve_inside_output_dir(path);
  if (!resolved)
    return std::nullopt;
  for (const fs::path& root : storage::output_roots()) {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    // The parent must be a root itself, so a file in a subfolder of a root is refused. A root that
    // cannot be resolved is skipped.
    if (!ec && resolved->parent_path() == canonical_root)
      return *resolved;
  }
  return std::nullopt;
}

std::expected<std::string, std::string>
preview_clip(const AudioTools& tools, const std::string& audio_path, double start, double end) {
  // Registered before any check, so a deletion can stop this request from here on. Every return
  // below releases the job and, with it, the recorded temporary file.
  AudioJobLease job(tools.jobs, audio_path);
  const auto bad_range = [] { return std::unexpected(std::string(kBadPreviewRangeText)); };
  // Testing for finite values first keeps NaN out of the comparisons. A range of exactly 30
  // seconds is allowed, an empty or reversed one is not.
  if (!std::isfinite(start) || start < 0 || !std::isfinite(end) || !(start < end) ||
      end - start > 30.0)
    return bad_range();
  // These figures go into the clip's name: 1.234 to 2.5 ends in "123_250.wav". Starts of 1.231 and
  // 1.234 both give 123, so with the same end they share a clip.
  const auto first = hundredths(start);
  const auto last = hundredths(end);
  if (!first || !last)
    return bad_range();

  const auto source = previewable_source(audio_path);
  if (!source)
    return std::unexpected(std::string(kRecordingMissingText));

  const fs::path cache = preview_cache_dir();
  std::error_code ec;
  storage::create_private_directories(cache, ec);
  if (ec)
    return std::unexpected(storage::io_error_text(ec));
  // Comes before the cache lookup, so a clip past its day is made anew and not returned.
  clean_preview_cache(86400);

  const std::string base =
      path_cache_key(audio_path) + std::to_string(*first) + "_" + std::to_string(*last);
  const fs::path clip = cache / (base + ".wav");
  // Lies beside the clip so that the rename stays within one folder, and shares its prefix so that
  // delete_preview_clips matches unfinished files as well. The .wav ending tells ffmpeg the
  // container.
  const fs::path temporary = cache / (base + "." + std::to_string(platform::process_id()) + "-" +
                                      std::to_string(preview_sequence++) + ".tmp.wav");

  // Must precede the ffmpeg run: a stop can delete only an output the registry knows of.
  if (auto recorded = tools.jobs.set_audio_job_output(job.id(), *source, temporary); !recorded)
    return std::unexpected(recorded.error());
  auto cached = finished_job_output(tools.jobs, job.id(), clip);
  if (!cached)
    return std::unexpected(cached.error());
  if (*cached)
    return **cached;

  // `-ss` before `-i` seeks in the input, and `-t` takes a length, not an end: 1.5 to 4 is passed
  // as 1.500 and 2.500. The clip is mono 16-bit PCM at 16 kHz.
  platform::ChildCommand command{locate_audio_tool("ffmpeg", tools.program_folder),
                                 {"-v", "error", "-y", "-ss", fixed3(start), "-protocol_whitelist",
                                  "file", "-i", file_url(*source), "-t", fixed3(end - start), "-ac",
                                  "1", "-ar", "16000", "-c:a", "pcm_s16le", file_url(temporary)}};
  auto run = tools.jobs.run_audio_job(std::move(command), job.id(), false);
  // A stop during the run also ends here, with its text in the brackets after the general failure
  // text.
  if (!run) {
    remove_quietly(temporary);
    return std::unexpected(std::string(kPreviewFailedText) + " (" + run.error() + ")");
  }
  return finish_preview_clip(tools.jobs, job.id(), run->exit_code, temporary, clip);
}

// Runs under the caller's job `id`, so stopping that job ends the probe too. A job holds one
// process at a time, so this must not overlap another run of the same job.
std::optional<double> probe_duration_secs(const AudioTools& tools, const fs::path& path,
                                          std::uint64_t id) {
  // The `default=nw=1:nk=1` format drops the section wrapper and the key, leaving just the figure,
  // such as "12.345" and a newline, for parse_number.
  platform::ChildCommand command{locate_audio_tool("ffprobe", tools.program_folder),
                                 {"-v", "error", "-protocol_whitelist", "file", "-show_entries",
                                  "format=duration", "-of", "default=nw=1:nk=1", file_url(path)}};
  auto run = tools.jobs.run_audio_job(std::move(command), id, true);
  if (!run || run->exit_code != 0)
    return std::nullopt;
  return parse_number(platform::to_text_lossy(run->out));
}

// Answers the FLAC's path when the WAV was replaced. nullopt means the recording does not qualify
// or the result was not accepted; an error means the job was stopped, a process could not be run
// or the rename failed. The WAV is removed only after a successful rename.
std::expected<std::optional<std::string>, std::string>
compress_finished_audio(const AudioTools& tools, const std::string& audio_path) {
  using Answer = std::expected<std::optional<std::string>, std::string>;
  AudioJobLease job(tools.jobs, audio_path);

  const auto name = storage::path_file_name(audio_path);
  if (!name || !platform::is_utf8(*name) || !name->starts_with("meeting_") ||
      !ends_with_ascii_nocase(*name, ".wav"))
    return std::nullopt;
  const auto source = resolve_directly_in_output_dir(audio_path);
  const fs::path output = storage::output_dir();
  std::error_code ec;
  // Narrower than resolve_directly_in_output_dir, which accepts any output root: the file must lie
  // in the current output folder. If that folder cannot be resolved, canonical gives an empty path
  // and nothing matches.
  if (!source || source->parent_path() != fs::canonical(output, ec) || !regular_file_at(*source))
    return std::nullopt;

  const fs::path wav = audio_path;
  const fs::path flac = fs::path(wav).replace_extension("flac");
  // An existing FLAC is never overwritten. The same test is made again under the lock, since one
  // may appear while ffmpeg runs.
  if (metadata_readable(flac))
    return std::nullopt;
  // The WAV is deleted once converted: a header left short by a crash must not cut the FLAC.
  if (auto kept = complete_recording_header(audio_path); !kept)
    return std::nullopt;

  // In the recording's own folder, so the final rename does not cross file systems. The
  // "converted_" start keeps an unfinished file from looking like a meeting_ recording.
  const fs::path temporary =
      output / ("converted_" + flac_temp_stem(*name) + "." + std::to_string(flac_sequence++) + "-" +
                std::to_string(platform::process_id()) + ".tmp.flac");
  if (auto recorded = tools.jobs.set_audio_job_output(job.id(), wav, temporary); !recorded)
    return std::unexpected(recorded.error());

  const std::uintmax_t source_size = fs::file_size(wav, ec);
  // An unknown size becomes 0, and since no output is smaller than that, the conversion is
  // rejected and the WAV stays.
  const std::uintmax_t known_source_size = ec ? 0 : source_size;
  const auto source_duration = probe_duration_secs(tools, *source, job.id());

  platform::ChildCommand command{locate_audio_tool("ffmpeg", tools.program_folder),
                                 {"-y", "-v", "error", "-protocol_whitelist", "file", "-i",
                                  file_url(*source), "-c:a", "flac", "-compression_level", "5",
                                  file_url(temporary)}};
  auto run = tools.jobs.run_audio_job(std::move(command), job.id(), false);
  if (!run)
    return std::unexpected(run.error());

  // A zero exit code is not enough to give up the WAV. The FLAC must also be non-empty, smaller
  // than the source and within one second of its length; the cheap checks come first because the
  // last starts another process.
  const auto accepted = [&] {
    if (run->exit_code != 0 || !source_duration)
      return false;
    std::error_code size_ec;
    if (!fs::is_regular_file(temporary, size_ec))
      return false;
    const std::uintmax_t size = fs::file_size(temporary, size_ec);
    if (size_ec || size == 0 || size >= known_source_size)
      return false;
    const auto flac_duration = probe_duration_secs(tools, temporary, job.id());
    // 60.0 against 59.2 seconds passes, 60.0 against 58.9 does not. A NaN duration fails the
    // comparison and so counts as a mismatch.
    return flac_duration && std::fabs(*flac_duration - *source_duration) <= 1.0;
  };
  if (!accepted()) {
    remove_quietly(temporary);
    return std::nullopt;
  }

  // The live check, the rename and the removal form one step under the lock, so a deletion sees
  // either the WAV or the finished FLAC. Both files are examined again because the lock was free
  // during the conversion.
  return tools.jobs.with_live_job(job.id(), [&]() -> Answer {
    if (metadata_readable(flac) || !regular_file_at(wav))
      return std::nullopt; // the release deletes the temporary
    // The WAV is deleted below: the FLAC must be on disk under its name first.
    make_private(temporary);
    sync_file(temporary);
    std::error_code rename_ec;
    fs::rename(temporary, flac, rename_ec);
    if (rename_ec)
      return std::unexpected(storage::io_error_text(rename_ec));
    storage::sync_folder(flac.parent_path());
    remove_quietly(wav);
    // Clips are keyed by path text, so those made from the WAV would not be found by a request
    // naming the FLAC. The list is expanded to both forms.
    delete_preview_clips_quietly({audio_path});
    return path_text(flac);
  });
}

// Later lines replace earlier ones. astats prints each channel before the overall section, so the
// figures returned are the overall ones.
std::optional<std::pair<double, double>> parse_audio_levels(std::string_view report) {
  std::optional<double> peak, rms;
  bool peak_seen = false, rms_seen = false;
  const auto figure = [](std::string_view line, std::string_view label) {
    // Takes the text after the label, up to a repeat of the label if there is one: "Peak level dB:
    // -3.5" gives -3.5.
    std::string_view rest = line.substr(line.find(label) + label.size());
    rest = rest.substr(0, rest.find(label));
    return parse_number(rest);
  };
  while (!report.empty()) {
    const std::size_t nl = report.find('\n');
    std::string_view line = report.substr(0, nl);
    // A last line without a newline is still read, and the report then becomes empty, which ends
    // the loop.
    report = nl == std::string_view::npos ? std::string_view() : report.substr(nl + 1);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (line.find("Peak level dB:") != std::string_view::npos) {
      peak = figure(line, "Peak level dB:"), peak_seen = true;
    } else if (line.find("RMS level dB:") != std::string_view::npos) {
      rms = figure(line, "RMS level dB:"), rms_seen = true;
    }
  }
  // Both figures are needed. An unreadable later line clears the earlier value, so the result is
  // nullopt and not a channel's figure.
  if (!peak_seen || !rms_seen || !peak || !rms)
    return std::nullopt;
  return std::pair(*peak, *rms);
}

std::optional<std::pair<double, double>> measure_audio_levels(platform::ProcessLauncher& launcher,
                                                              const fs::path& program_folder,
                                                              const fs::path& path) {
  // astats writes its figures to ffmpeg's log, so this command has no `-v error`, unlike the
  // others. It runs outside the job registry, and a stop by key does not reach it.
  platform::ChildCommand command{locate_audio_tool("ffmpeg", program_folder),
                                 {"-protocol_whitelist", "file", "-i", file_url(path), "-af",
                                  "astats=metadata=0:reset=0", "-f", "null", "-"},
                                 true,
                                 true};
  auto run = platform::run_to_end(launcher, command);
  if (!run)
    return std::nullopt;
  return parse_audio_levels(platform::to_text_lossy(run->err));
}

std::expected<std::vector<std::uint8_t>, std::string> read_audio_file(const std::string& path) {
  const auto fail = [](const std::string& cause) {
    return std::unexpected("音声ファイルの読み込みに失敗: " + cause);
  };
  // The page plays recordings of the output folder; nothing else (settings, keys) is handed
  // out, whatever path the request names.
  const auto refused = [&] {
    return fail(storage::io_error_text(std::make_error_code(std::errc::permission_denied)));
  };
  const auto resolved = resolve_directly_in_output_dir(path);
  if (!resolved)
    return refused();
  // A recording of the output folder that is gone says so; only places outside are refused.
  std::error_code ec;
  if (fs::status(*resolved, ec).type() == fs::file_type::not_found)
    return fail(storage::io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  // Folders, FIFOs and devices are turned away before the open, which could otherwise block.
  if (!regular_file_at(*resolved))
    return refused();
  std::ifstream in(*resolved, std::ios::binary);
  if (!in)
    return fail(storage::io_error_text(std::error_code(errno, std::system_category())));
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration. The whole file is held in memory.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad())
    return fail(storage::io_error_text(std::make_error_code(std::errc::io_error)));
  return bytes;
}

std::optional<std::string> read_asr_cache(const fs::path& folder,
                                          const std::optional<std::string>& path) {
  if (!path)
    return std::nullopt;
  const auto key = storage::derived_file_key(*path);
  if (!key)
    return std::nullopt;
  // Never opened in a way that could wait (a FIFO under that name is unreadable).
  auto text = storage::read_text_file_if_present(folder / ("asr_cache_" + *key + ".b64"));
  // A cache of nothing but white space counts as none. Trimming serves this test alone; the text
  // is returned as stored.
  if (!text || !*text || platform::trim_unicode_space(**text).empty())
    return std::nullopt;
  return std::move(**text);
}

// The "file:" prefix stops ffmpeg from reading a name like "a:b.wav" as a protocol, or one with a
// leading dash as an option. The path is not percent-encoded, because ffmpeg takes what follows
// the prefix literally.
std::string file_url(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return "file:" + (ec ? path : absolute).string();
}

std::expected<std::uint32_t, std::string>
delete_preview_clips(const std::vector<std::string>& paths) {
  std::error_code ec;
  fs::directory_iterator it(preview_cache_dir(), ec);
  // No cache folder means no clip was ever made or all are gone: a count of 0, not an error.
  if (ec == std::errc::no_such_file_or_directory)
    return 0u;
  if (ec)
    return std::unexpected("試聴音声を確認できませんでした (" + storage::io_error_text(ec) + ")");
  std::vector<std::string> prefixes;
  // A recording may have been played as WAV and later as FLAC, so the clips of both forms are
  // looked for.
  for (const auto& variant : expand_audio_path_variants(paths))
    prefixes.push_back(path_cache_key(variant));

  std::uint32_t count = 0;
  std::string errors;
  const auto add_error = [&](std::string text) {
    if (!errors.empty())
      errors += "\n";
    errors += text;
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      add_error("試聴音声を確認できませんでした (" + storage::io_error_text(ec) + ")");
      break;
    }
    const std::string name = platform::to_text_lossy(it->path().filename().native());
    for (const auto& prefix : prefixes) {
      if (!name.starts_with(prefix))
        continue;
      std::error_code remove_ec;
      // remove answers false without an error when the file is already gone; that is neither
      // counted nor reported. Other failures are collected and the remaining clips are still
      // tried.
      if (fs::remove(it->path(), remove_ec))
        ++count;
      else if (remove_ec && remove_ec != std::errc::no_such_file_or_directory)
        add_error("試聴音声を削除できませんでした (" + storage::io_error_text(remove_ec) + ")");
      // Stops at the first matching prefix, so an entry is removed and counted once even when
      // `paths` holds duplicates.
      break;
    }
  }
  // One failure makes the whole answer an error, even if other clips were deleted.
  if (!errors.empty())
    return std::unexpected(errors);
  return count;
}

// Answers 0 on failure, for callers whose main work must not fail over a leftover clip, as after a
// finished FLAC conversion.
std::uint32_t delete_preview_clips_quietly(const std::vector<std::string>& paths) {
  return delete_preview_clips(paths).value_or(0);
}

} // namespace tesmera::recording
