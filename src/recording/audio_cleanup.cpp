/*
 * Measures and deletes audio in the output folder, in two separate ways. The age-based cleanup
 * turns meeting dates into day numbers, collects the paths of finished meetings, deletes them and
 * then sweeps stale conversions by write time. The per-meeting deletion works out which recordings
 * no other meeting keeps, stops their jobs through the shared registry and removes clips,
 * temporaries and derived files while still holding the registry lock. The age-based path skips
 * files it cannot delete, whereas the per-meeting path gathers error texts and returns them
 * instead of a count.
 */
#include "recording/audio_cleanup.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>

#include "platform/utf8.hpp"
#include "recording/audio_names.hpp"
#include "recording/audio_ops.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/meeting_files.hpp"
#include "storage/meeting_paths.hpp"
#include "storage/records_meetings.hpp"
#include "json/json.hpp"

namespace tesmera::recording {
namespace {

bool has_audio_extension(std::string_view name) {
  return name.ends_with(".wav") || name.ends_with(".mp3") || name.ends_with(".flac");
}

bool ascii_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Days since 1970-01-01 of a proleptic Gregorian date, 64-bit throughout.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as months of the previous year, which puts the leap day at the end
  // of the shifted year. For 2024-03-01 this gives era 5, yoe 24, doy 0 and doe 8766, so the
  // result is 730485 + 8766 - 719468 = 19783.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are moved down by 399 first to land in
  // the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// "Y-M-D", the whole text consumed and a real calendar date: days since 1970.
std::optional<std::int64_t> parse_ymd(std::string_view text) {
  // Takes up to max_digits digits off the front of text and leaves the rest for the next step. Ten
  // digits at most cannot overflow 64 bits. A longer field fails at the following separator: in
  // "2025-123-1" the month reads as 12 and the dash test then meets "3".
  const auto number = [&](std::size_t max_digits) -> std::optional<std::int64_t> {
    std::size_t n = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9')
      ++n;
    if (n == 0)
      return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v = v * 10 + (text[i] - '0');
    text.remove_prefix(n);
    return v;
  };
  const auto dash = [&] {
    if (text.empty() || text.front() != '-')
      return false;
    text.remove_prefix(1);
    return true;
  };
  const auto y = number(10);
  if (!y || !dash())
    return std::nullopt;
  const auto m = number(2);
  if (!m || !dash())
    return std::nullopt;
  const auto d = number(2);
  // The month range must be checked before it indexes kDays below. Requiring an empty rest rejects
  // trailing text such as a time of day.
  if (!d || !text.empty() || *m < 1 || *m > 12 || *d < 1)
    return std::nullopt;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const std::int64_t month_days = kDays[*m - 1] + (*m == 2 && is_leap(*y) ? 1 : 0);
  if (*d > month_days)
    return std::nullopt;
  return days_from_civil(*y, *m, *d);
}

// The first ten characters of a meeting's date as year-month-day, with "-" or "/".
std::optional<std::int64_t> meeting_day(const std::string& date) {
  // Counts characters, not bytes: each step takes a lead byte and its UTF-8 continuation bytes, so
  // the cut never splits a character. "2025-03-07 10:00" is cut to "2025-03-07".
  std::size_t end = 0;
  for (int chars = 0; end < date.size() && chars < 10; ++chars) {
    ++end;
    while (end < date.size() && (static_cast<unsigned char>(date[end]) & 0xC0) == 0x80)
      ++end;
  }
  std::string head = date.substr(0, end);
  if (auto day = parse_ymd(head))
    return day;
  std::replace(head.begin(), head.end(), '/', '-');
  return parse_ymd(head);
}

// Uses the local calendar day, so the cutoff moves at local midnight and not at midnight UTC.
std::int64_t today_local() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return days_from_civil(local.tm_year + 1900LL, local.tm_mon + 1LL, local.tm_mday);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty())
      joined += "\n";
    joined += line;
  }
  return joined;
}

// The meetings of meetings.json; none when it is missing or does not parse. Fails only when
// the file is there but cannot be read.
std::expected<std::vector<storage::MeetingData>, std::string> meetings_for_cleanup() {
  const fs::path list = storage::data_dir() / "meetings.json";
  std::error_code ec;
  const auto status = fs::status(list, ec);
  // A list whose status cannot be determined is treated like a missing one, so the cleanup goes on
  // with no meetings instead of failing.
  if (ec || !fs::exists(status))
    return std::vector<storage::MeetingData>{};
  auto text = storage::read_file_if_present(list);
  if (!text)
    return std::unexpected(std::string(kMeetingsReadFailedText));
  if (!*text)
    return std::vector<storage::MeetingData>{};
  auto parsed = json::read<std::vector<storage::MeetingData>>(**text);
  if (!parsed)
    return std::vector<storage::MeetingData>{};
  return std::move(*parsed);
}

} // namespace

storage::AudioStorageInfo get_audio_storage_info() {
  storage::AudioStorageInfo info;
  std::error_code ec;
  // A folder that cannot be opened sets ec, the loop does not run and both totals stay zero.
  fs::directory_iterator it(storage::output_dir(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!platform::is_utf8(name))
      continue;
    const bool meeting = name.starts_with("meeting_");
    const bool converted = name.size() > 9 && name.starts_with("converted_");
    // Capture spools count only under a "meeting_" name; the audio extensions count under both
    // prefixes.
    const bool spool =
        meeting && (name.ends_with(".sck-system.f32") || name.ends_with(".sck-mic.f32"));
    if (!(meeting || converted) || !(has_audio_extension(name) || spool))
      continue;
    // A separate error code keeps one unreadable size from ending the loop, which stops on ec.
    // Such an entry is left out of the count as well as the bytes.
    std::error_code size_ec;
    const std::uintmax_t size = it->file_size(size_ec);
    if (size_ec)
      continue;
    info.file_count += 1;
    info.total_bytes += size;
  }
  return info;
}

std::expected<storage::AudioCleanupResult, std::string>
cleanup_old_audio(std::uint32_t older_than_days) {
  auto meetings = meetings_for_cleanup();
  if (!meetings)
    return std::unexpected(meetings.error());

  // Day numbers are 64-bit, so any number of days back is a plain comparison: a cutoff before
  // every date a meeting can hold matches no dated meeting.
  std::optional<std::int64_t> cutoff;
  // If today is day 20000 and older_than_days is 30, the cutoff is 19970: a meeting of day 19970
  // goes and one of 19971 stays. With 0 the cutoff stays empty and dates are not looked at, so
  // undated finished meetings match too.
  if (older_than_days > 0)
    cutoff = today_local() - static_cast<std::int64_t>(older_than_days);

  std::vector<fs::path> doomed;
  for (const auto& meeting : *meetings) {
    if (meeting.status != "done")
      continue;
    if (cutoff) {
      const auto day = meeting_day(meeting.date);
      // Under a cutoff, a meeting whose date cannot be read is kept, since its age is unknown.
      if (!day || *day > *cutoff)
        continue;
    }
    if (meeting.audioPath.empty())
      continue;
    // An imported recording is the user's own file wherever it lies: only recordings made
    // into the output folder are this program's to delete.
    if (!resolve_directly_in_output_dir(meeting.audioPath))
      continue;
    doomed.emplace_back(meeting.audioPath);
    const auto name = storage::path_file_name(meeting.audioPath);
    const auto stem = name ? storage::file_stem_of(*name) : std::nullopt;
    // The spools sit beside the recording under its stem: meeting_5.wav leads to
    // meeting_5.sck-system.f32 and meeting_5.sck-mic.f32.
    if (stem && platform::is_utf8(*stem) && stem->starts_with("meeting_")) {
      const fs::path folder = storage::path_folder(meeting.audioPath);
      doomed.push_back(folder / (*stem + ".sck-system.f32"));
      doomed.push_back(folder / (*stem + ".sck-mic.f32"));
    }
  }

  storage::AudioCleanupResult result;
  for (const auto& path : doomed) {
    std::error_code stat_ec;
    // Spools may not exist, and two meetings may name the same recording. A path that is already
    // gone is skipped here, so no file is counted twice.
    const auto status = fs::status(path, stat_ec);
    if (stat_ec || !fs::exists(status))
      continue;
    // The size has to be read before the removal. If reading it fails, the deletion still counts
    // but adds no bytes.
    const std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(path, stat_ec) : 0;
    std::error_code remove_ec;
    if (fs::remove(path, remove_ec)) {
      result.deleted_count += 1;
      result.freed_bytes += stat_ec ? 0 : size;
    }
  }

  std::error_code ec;
  fs::directory_iterator it(storage::output_dir(), ec);
  const auto now = fs::file_time_type::clock::now();
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!platform::is_utf8(name) || name.size() < 10 || !name.starts_with("converted_") ||
        !has_audio_extension(name))
      continue;
    std::error_code entry_ec;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec)
      continue;
    // Stale after an hour in whole seconds; a time in the future is no conversion in progress.
    if (written <= now &&
        std::chrono::duration_cast<std::chrono::seconds>(now - written).count() <= 3599)
      continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) {
      result.deleted_count += 1;
      result.freed_bytes += entry_ec ? 0 : size;
    }
  }
  return result;
}

std::optional<std::string> conversion_temp_prefix(std::string_view path,
                                                  const fs::path& output_folder) {
  if (!storage::lies_directly_in(path, output_folder))
    return std::nullopt;
  const auto name = storage::path_file_name(path);
  if (!name || !(ends_with_ascii_nocase(*name, ".wav") || ends_with_ascii_nocase(*name, ".flac")))
    return std::nullopt;
  const auto stem = storage::file_stem_of(*name);
  if (!stem || !platform::is_utf8(*stem) || !stem->starts_with("meeting_"))
    return std::nullopt;
  // The closing dot separates similar stems: "converted_meeting_7." does not match a temporary of
  // meeting_70.
  return "converted_" + *stem + ".";
}

std::expected<std::uint32_t, std::string>
delete_conversion_temps(const std::vector<std::string>& paths, const fs::path& output_folder) {
  std::vector<std::string> prefixes;
  for (const auto& path : paths)
    if (auto prefix = conversion_temp_prefix(path, output_folder))
      prefixes.push_back(std::move(*prefix));
  if (prefixes.empty())
    return 0u;

  std::error_code ec;
  fs::directory_iterator it(output_folder, ec);
  // A missing output folder holds no temporaries, so it is a success with zero files; any other
  // failure to open it is reported.
  if (ec == std::errc::no_such_file_or_directory)
    return 0u;
  if (ec)
    return std::unexpected("変換途中の音声を確認できませんでした (" + storage::io_error_text(ec) +
                           ")");
  constexpr std::string_view kSuffix = ".tmp.flac";
  std::uint32_t count = 0;
  std::vector<std::string> errors;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      errors.push_back("変換途中の音声を確認できませんでした (" + storage::io_error_text(ec) + ")");
      break;
    }
    const std::string name = it->path().filename().native();
    if (!platform::is_utf8(name))
      continue;
    for (const auto& prefix : prefixes) {
      // The length test comes first so that prefix and suffix cannot overlap; without it the
      // subtraction below could wrap around.
      if (name.size() < prefix.size() + kSuffix.size() || !name.starts_with(prefix) ||
          !name.ends_with(kSuffix))
        continue;
      // For "converted_meeting_7.123-4.tmp.flac" the middle is "123-4", which passes. "123" has no
      // dash and "1-2-3" has a second one, so both are left alone.
      const std::string_view middle = std::string_view(name).substr(
          prefix.size(), name.size() - prefix.size() - kSuffix.size());
      const std::size_t dash = middle.find('-');
      if (dash == std::string_view::npos || !ascii_digits(middle.substr(0, dash)) ||
          !ascii_digits(middle.substr(dash + 1)))
        continue;
      std::error_code remove_ec;
      if (fs::remove(it->path(), remove_ec))
        ++count;
      else if (remove_ec && remove_ec != std::errc::no_such_file_or_directory)
        errors.push_back("変換途中の音声を削除できませんでした (" +
                         storage::io_error_text(remove_ec) + ")");
      // One matching prefix settles the entry, so a path listed twice does not lead to a second
      // removal.
      break;
    }
  }
  // Any error hides the count, but files already removed stay removed.
  if (!errors.empty())
    return std::unexpected(join_lines(errors));
  return count;
}

std::expected<std::uint32_t, std::string>
cancel_audio_jobs_for_paths(AudioJobRegistry& jobs, const std::vector<std::string>& stop_paths,
                            const std::vector<std::string>& all_paths,
                            const std::set<std::string>& keep_names,
                            const fs::path& output_folder) {
  std::vector<fs::path> keys;
  for (const auto& path : stop_paths)
    keys.push_back(audio_job_key(path));

  // Held to the end: no job can move a finished file into place in the middle of a deletion.
  auto held = jobs.lock();
  auto outcome = jobs.stop_jobs_with_keys(held, keys);
  // A process that could not be stopped may still be writing, so the function returns before the
  // deletions below. Jobs that were stopped by then stay stopped.
  if (outcome.stop_failed)
    return std::unexpected(join_lines(outcome.lines));

  // From here on a failed step adds its text to more and the next step still runs, so one stubborn
  // file does not hold back the rest.
  std::uint32_t count = 0;
  std::vector<std::string> more;
  if (auto clips = delete_preview_clips(stop_paths))
    count += *clips;
  else
    more.push_back(clips.error());
  if (auto temps = delete_conversion_temps(stop_paths, output_folder))
    count += *temps;
  else
    more.push_back(temps.error());

  // This goes through all_paths, not only stop_paths: a recording another meeting keeps has its
  // jobs left running, yet its derived names are still gone through and only those in keep_names
  // are spared.
  for (const auto& name : storage::derived_file_names(expand_audio_path_variants(all_paths))) {
    if (keep_names.contains(name))
      continue;
    std::error_code ec;
    if (fs::remove(output_folder / name, ec))
      ++count;
    else if (ec && ec != std::errc::no_such_file_or_directory)
      more.push_back("議事録のファイルを削除できませんでした (" + storage::io_error_text(ec) + ")");
  }

  // Errors from removing job outputs are already in outcome.lines, as they do not set stop_failed;
  // the later ones follow them in the same text.
  if (!more.empty())
    outcome.lines.push_back(join_lines(more));
  if (!outcome.lines.empty())
    return std::unexpected(join_lines(outcome.lines));
  return count;
}

std::expected<std::uint32_t, std::string>
delete_meeting_files(const std::vector<std::string>& paths,
                     const std::vector<std::string>& keep_paths) {
  const std::set<std::string> keep =
      storage::derived_file_names(expand_audio_path_variants(keep_paths));
  AudioKeySet kept(keep_paths);
  std::vector<std::string> stop;
  for (const auto& path : paths) {
    // A recording that another meeting keeps is not put on the stop list, so its jobs, clips and
    // temporaries are left alone.
    if (!path.empty() && !kept.contains(path))
      stop.push_back(path);
  }
  // Every deletion happens in there, under the audio-job lock, after the jobs have stopped.
  return cancel_audio_jobs_for_paths(audio_jobs(), stop, paths, keep, storage::output_dir());
}

} // namespace tesmera::recording
