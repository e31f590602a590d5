/*
 * Turns stretches of one speaker's recording into a voiceprint kept in that person's profile.
 * enroll_voiceprint runs the stages in order: choose the longest stretches, cut and join them with
 * ffmpeg into one clip, send the clip to the processing server and poll for the result, then store
 * the result under the voiceprint lock. An error text passes up unchanged, while an empty optional
 * from a stage becomes a plain false. The slow stages run without the lock, so the profiles are
 * read once before them and again, strictly, just before the write.
 */
#include "speakers/voice_enrolment.hpp"

#include <algorithm>
#include <charconv>

#include "platform/diagnostics.hpp"
#include "platform/utf8.hpp"
#include "recording/audio_ops.hpp"
#include "shell/temp_folder.hpp"
#include "speakers/speaker_profiles.hpp"
#include "speakers/voiceprint_lock.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::speakers {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "enroll_voiceprint";

bool is_2xx(int status) {
  return status >= 200 && status <= 299;
}

// The JSON object of a body, or nothing when the body is not UTF-8 JSON holding an object.
std::optional<json::Value> json_object(const std::string& body) {
  if (!platform::is_utf8(body))
    return std::nullopt;
  auto value = json::parse(body);
  if (!value || !value->is_object())
    return std::nullopt;
  return std::move(*value);
}

// The member `key` when it is a non-empty text.
std::optional<std::string> non_empty_text(const json::Value& object, const char* key) {
  auto it = object.find(key);
  // The type is tested before get_ref, which throws when the value is not a string.
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

// Runs ffmpeg to the end with both pipes drained; true when it exited 0 and `output` exists.
bool run_ffmpeg(const processing::ServerCallEnv& env, std::vector<std::string> args,
                const fs::path& output) {
  auto run = platform::run_to_end(*env.launcher, {env.ffmpeg(), std::move(args), true, true});
  std::error_code ec;
  // With the error_code overload, a missing output gives false instead of an exception.
  return run && run->exit_code == 0 && fs::is_regular_file(output, ec);
}

// The recording must be a regular file: ffmpeg runs here without a time limit, and a FIFO
// or a device would keep it waiting for ever.
bool is_enrolment_source(const std::string& audio_path) {
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file passes and a link to a FIFO does
  // not.
  return !audio_path.empty() && fs::is_regular_file(fs::status(audio_path, ec));
}

// Uses the reader's load, without the lock: a damaged file counts as not enrolled here, and the
// strict load in store_enrolled_voiceprint then refuses to write. The key alone decides; its value
// is not looked at.
bool already_enrolled(const std::string& name) {
  const SpeakerProfiles profiles = load_speaker_profiles();
  auto it = profiles.find(name);
  return it != profiles.end() && it->second.is_object() &&
         it->second.contains("pyannote_voiceprint");
}

} // namespace

// Greedy choice, longest stretch first and equal lengths in their given order: 0-4, 10-19 and
// 30-34 are tried as 10-19, 0-4, 30-34. The pieces come back in that order, not in time order, and
// are joined that way. Empty, reversed and negative stretches drop out, and so does NaN, which
// would break the sort's ordering.
std::vector<EnrolmentPiece>
choose_enrolment_pieces(const std::vector<storage::EnrollSegment>& segments) {
  std::vector<storage::EnrollSegment> usable;
  for (const auto& s : segments)
    if (s.start >= 0 && s.end > s.start)
      usable.push_back(s);
  std::stable_sort(usable.begin(), usable.end(),
                   [](const auto& a, const auto& b) { return a.end - a.start > b.end - b.start; });
  std::vector<EnrolmentPiece> pieces;
  double total = 0;
  for (const auto& s : usable) {
    // The last piece is shortened to the room left under kEnrolmentMaxSecs, keeping its beginning.
    const double piece = std::min(s.end - s.start, kEnrolmentMaxSecs - total);
    if (piece < kEnrolmentMinPieceSecs)
      continue;
    pieces.push_back({s.start, s.start + piece});
    total += piece;
    if (total >= kEnrolmentEnoughSecs)
      break;
  }
  return pieces;
}

// to_chars ignores the locale, so ffmpeg gets a point as the decimal sign everywhere: 7.5 gives
// "7.50".
std::string two_decimals(double seconds) {
  // The longest double in fixed notation with two decimals fits easily.
  char buffer[400];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0.00");
}

// Nothing can be escaped inside single quotes in ffmpeg's list syntax, so a quote in the path
// closes the text, adds an escaped quote and opens it again: /a/o'k.wav becomes file
// '/a/o'\''k.wav'.
std::string concat_list_line(const fs::path& clip) {
  std::string line = "file '";
  for (char c : clip.string()) {
    if (c == '\'')
      line += "'\\''";
    else
      line += c;
  }
  return line + "'\n";
}

bool is_acceptable_clip_size(std::uint64_t bytes) {
  return bytes >= 1 && bytes <= kEnrolmentClipMaxBytes;
}

// A wall time before 1970 is negative and counts as 0, which keeps a minus sign out of the folder
// name.
fs::path enrolment_work_folder(const fs::path& parent, const platform::Clock& clock) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch())
          .count();
  return parent / ("vp_tmp_" + std::to_string(ns < 0 ? 0 : ns));
}

// Fails only when the work folder cannot be created; when cutting, joining or reading back goes
// wrong, the result is an empty optional.
std::expected<std::optional<std::string>, std::string>
cut_enrolment_clip(const fs::path& audio_path, const std::vector<EnrolmentPiece>& pieces,
                   const processing::ServerCallEnv& env) {
  std::error_code ec;
  fs::path output = storage::output_dir();
  // ffmpeg resolves relative names in a concat list against the list's own folder, so the clip
  // paths have to be absolute.
  if (const fs::path absolute = fs::absolute(output, ec); !ec)
    output = absolute;
  const fs::path folder = enrolment_work_folder(output, *env.clock);
  fs::create_directories(folder, ec);
  if (ec)
    return std::unexpected(storage::io_error_text(ec));

  // Declared once the folder exists, so every later return removes it; the joined clip is read
  // into memory before that.
  struct Cleanup {
    fs::path folder;
    ~Cleanup() { shell::remove_temp_folder(folder); }
  } cleanup{folder};

  // The recording is read as a local file only, whatever its name looks like.
  const std::string input = recording::file_url(audio_path);
  std::string list;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const fs::path clip = folder / ("c" + std::to_string(i) + ".wav");
    const EnrolmentPiece& p = pieces[i];
    // Each piece is converted to 16 kHz mono, which gives the clips the matching format that
    // joining with "-c copy" needs. A piece that fails is left out and the others still count.
    if (run_ffmpeg(env,
                   {"-y", "-ss", two_decimals(p.start), "-t", two_decimals(p.end - p.start),
                    "-protocol_whitelist", "file", "-i", input, "-ar", "16000", "-ac", "1",
                    clip.string()},
                   clip))
      list += concat_list_line(clip);
  }
  if (list.empty()) {
    platform::diagnostic_line(kTag, "no piece of the recording could be cut");
    return std::nullopt;
  }

  const fs::path list_path = folder / "list.txt";
  const fs::path joined = folder / "clip.wav";
  if (!storage::write_file_atomic(list_path, list))
    return std::nullopt;
  // "-safe 0" is needed because the concat reader otherwise rejects absolute paths.
  if (!run_ffmpeg(env,
                  {"-y", "-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i",
                   list_path.string(), "-c", "copy", joined.string()},
                  joined)) {
    platform::diagnostic_line(kTag, "the pieces could not be joined");
    return std::nullopt;
  }
  auto bytes = storage::read_file_if_present(joined);
  if (!bytes || !*bytes)
    return std::nullopt;
  return std::move(**bytes);
}

// Missing access data or client is an error; a failed upload, a bad answer or running out of polls
// is logged and gives an empty optional.
std::expected<std::optional<std::string>, std::string>
request_voiceprint(std::string clip, const processing::ServerCallEnv& env) {
  auto access = env.access();
  if (!access)
    return std::unexpected(access.error());
  auto client = processing::service_client(kEnrolmentRequestTimeout);
  if (!client)
    return std::unexpected(client.error());

  const platform::HttpHeaders token = {{"X-App-Token", access->app_token}};
  platform::MultipartBody form;
  form.parts.push_back({"file", std::move(clip), "clip.wav", "audio/wav"});
  auto posted = client->send({"POST", access->base_url + "/voiceprint", token, std::move(form)});
  if (!posted || !is_2xx(posted->status)) {
    platform::diagnostic_line(kTag, posted ? "/voiceprint answered " +
                                                 platform::format_http_status(posted->status)
                                           : "/voiceprint: " + posted.error());
    return std::nullopt;
  }
  const auto body = json_object(posted->body);
  const auto call_id = body ? non_empty_text(*body, "call_id") : std::nullopt;
  // The id goes into the query as it came: only the characters a job id is made of.
  if (!call_id || !processing::is_safe_call_id(*call_id)) {
    platform::diagnostic_line(kTag, "/voiceprint answered no usable call_id");
    return std::nullopt;
  }

  for (int attempt = 0; attempt < kEnrolmentMaxPolls; ++attempt) {
    env.pause(kEnrolmentPollPause);
    auto answer = client->send(
        {"GET", access->base_url + "/result?call_id=" + *call_id, token, platform::NoBody{}});
    // A failed request is treated like 202, still working: it uses up one attempt and polling goes
    // on. Any other answer ends the loop, with or without a voiceprint.
    if (!answer || answer->status == 202)
      continue;
    if (!is_2xx(answer->status)) {
      platform::diagnostic_line(kTag,
                                "/result answered " + platform::format_http_status(answer->status));
      return std::nullopt;
    }
    const auto result = json_object(answer->body);
    auto voiceprint = result ? non_empty_text(*result, "voiceprint") : std::nullopt;
    if (!voiceprint)
      platform::diagnostic_line(kTag, "/result answered no voiceprint");
    return voiceprint;
  }
  platform::diagnostic_line(kTag, "no voiceprint after the last poll");
  return std::nullopt;
}

// The lock has to be taken before the load and held past the write, or a change made in between
// would be lost.
std::expected<bool, std::string> store_enrolled_voiceprint(const std::string& name,
                                                           const std::string& voiceprint,
                                                           const platform::Clock& clock) {
  auto lock = take_voiceprint_lock(clock, kVoiceprintLockDeadline);
  if (!lock) {
    platform::diagnostic_line(kTag, "the profiles are still being changed elsewhere: not stored");
    return std::unexpected(kVoiceprintSaveFailedText);
  }
  // Read strictly and afresh: changes made while the enrolment ran must survive, and a damaged
  // file must not be replaced by a map that lacks what it held.
  auto profiles = load_speaker_profiles_for_update();
  if (!profiles)
    return std::unexpected(kVoiceprintSaveFailedText);
  // A new name starts as null here, so it gets the same fresh profile as an entry that is not an
  // object. An existing object keeps its samples, count and unknown keys.
  json::Value& profile = (*profiles)[name];
  if (!profile.is_object())
    profile = json::Value{{"samples", json::Value::array()}, {"count", 0}};
  profile["pyannote_voiceprint"] = {{"created_at", clock.unix_seconds()}, {"data", voiceprint}};
  if (!write_speaker_profiles(*profiles))
    return std::unexpected(kVoiceprintSaveFailedText);
  return true;
}

// True means a voiceprint was stored; false means the enrolment ended without one and without an
// error to report. The checks that need no ffmpeg or server come first.
std::expected<bool, std::string>
enroll_voiceprint(const std::string& name, const std::string& audio_path,
                  const std::vector<storage::EnrollSegment>& segments,
                  const processing::ServerCallEnv& env) {
  // The trimmed name serves both the check and the store, so both look at the same key.
  const std::string person(platform::trim_unicode_space(name));
  if (person.empty() || segments.empty() || !is_enrolment_source(audio_path) ||
      already_enrolled(person))
    return false;
  const auto pieces = choose_enrolment_pieces(segments);
  if (pieces.empty())
    return false;

  auto clip = cut_enrolment_clip(audio_path, pieces, env);
  if (!clip)
    return std::unexpected(clip.error());
  if (!*clip || !is_acceptable_clip_size((*clip)->size()))
    return false;

  auto voiceprint = request_voiceprint(std::move(**clip), env);
  if (!voiceprint)
    return std::unexpected(voiceprint.error());
  if (!*voiceprint)
    return false;
  return store_enrolled_voiceprint(person, **voiceprint, *env.clock);
}

} // namespace tesmera::speakers
