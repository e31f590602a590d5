/*
 * Turns an audio file into a saved transcript with a speaker list. transcribe_only checks the
 * input, converts it with ffmpeg unless it is WAV or FLAC, and hands it to env.process. It then
 * saves the transcript and its companion files under one shared numeric key, and builds the
 * speaker list from the transcript as read back from disk. The key is claimed by creating the
 * transcript file exclusively, so the companions are written only after that. Clock, launcher,
 * ffmpeg lookup and server call all come from TranscribeEnv, so a caller can replace them.
 */
#include "processing/transcribe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>

#include "platform/diagnostics.hpp"
#include "platform/process.hpp"
#include "platform/regex.hpp"
#include "platform/utf8.hpp"
#include "recording/audio_jobs.hpp"
#include "recording/audio_ops.hpp"
#include "recording/kept_recording.hpp"
#include "recording/wav_writer.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/event_log.hpp"

namespace tesmera::processing {
namespace {

// How many keys after the clock's second are tried before giving up on free names.
constexpr std::uint64_t kKeyAttempts = 1000;

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Group 1 is the label and group 2 the utterance; an ASCII or a full-width colon may separate
// them. Lines with nothing after the colon do not match.
const platform::Regex& speaker_line() {
  static const platform::Regex regex = *platform::Regex::compile(R"(^(SPEAKER_\d+)[:：]\s*(.+))");
  return regex;
}

const platform::Regex& filler() {
  // The alternatives are tried from left to right, so えーと must stand before えー; otherwise と would
  // be left behind.
  static const platform::Regex regex = *platform::Regex::compile(
      R"((えーっと|えーと|えー|あー|うーん|うん|まあ|あの|その|ですね|なんか)\s*)");
  return regex;
}

// True when the path names something that exists but is no regular file (a FIFO or a device
// would keep ffmpeg waiting for ever).
bool exists_but_not_regular(const std::string& path) {
  // stat follows links, so a link to a device counts as well. A missing path gives false and is
  // left for later steps to report.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool name_taken(const fs::path& path) {
  struct stat st {};
  // lstat sees a dangling link as taken. An error other than ENOENT also counts as taken, because
  // the name could not be shown to be free.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Best effort: a log that cannot be opened or written changes nothing for the caller, who still
// reports the pending state.
void append_pending_line(const platform::Clock& clock, const std::string& audio_path,
                         const std::string& detail) {
  const fs::path log = storage::data_dir() / "pending_debug.log";
  // Refuses a symbolic link in place of the log and creates a missing file with the private mode.
  // The line goes out in one appending write.
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                        storage::kPrivateFileMode);
  if (fd < 0)
    return;
  const std::string line = "[" + std::to_string(clock.unix_seconds()) +
                           "] OFFLINE_PENDING audio=" + audio_path + " detail=" + detail + "\n";
  [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// Holds views and a pointer into the server's result, so it must not outlive that result.
struct Companion {
  std::string_view prefix;
  std::string_view suffix;
  const std::optional<std::string>* text;
};

std::string file_name(std::string_view prefix, std::uint64_t key, std::string_view suffix) {
  return std::string(prefix) + std::to_string(key) + std::string(suffix);
}

std::optional<std::string> text_member(const json::Value& object, const char* name) {
  // find() gives end() for anything but an object, so such values also read as absent.
  auto it = object.find(name);
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

} // namespace

std::expected<fs::path, std::string>
convert_recording(const std::string& audio_path, const fs::path& out, const platform::Clock& clock,
                  const std::string& ffmpeg, const RunChild& run_child) {
  // Something that is no regular file (a FIFO, a device) would keep ffmpeg waiting for ever.
  if (exists_but_not_regular(audio_path))
    return fail(kUnsupportedAudioText);
  fs::path target;
  // Starts at the clock's second and counts up past taken names: if converted_1000.wav exists,
  // converted_1001.wav is tried.
  for (std::uint64_t key = clock.unix_seconds(), n = 0;; ++key, ++n) {
    if (n == kKeyAttempts)
      return fail(kConvertStartFailedText);
    target = out / ("converted_" + std::to_string(key) + ".wav");
    // Creating the empty file claims the name against a concurrent run. ffmpeg then writes over
    // it, which is why it is given -y: without it, it would not overwrite an existing file
    // unasked.
    auto reserved = storage::create_file_no_replace(target);
    if (reserved) {
      ::close(*reserved);
      break;
    }
    // Any other error would most likely repeat for every name, so it ends the search.
    if (reserved.error() != std::errc::file_exists)
      return fail(kConvertStartFailedText);
  }
  // Inputs and outputs are local files only: a path text never selects another protocol.
  platform::ChildCommand command{ffmpeg,
                                 {"-y", "-protocol_whitelist", "file", "-i",
                                  recording::file_url(audio_path), "-ar", "16000", "-ac", "1",
                                  "-acodec", "pcm_s16le", recording::file_url(target)},
                                 true,
                                 true};
  auto run = run_child(command);
  if (!run) {
    std::error_code ec;
    fs::remove(target, ec); // only the empty reservation: nothing was converted
    return fail(kConvertStartFailedText);
  }
  // ffmpeg did start here, so the failure is put down to the input and not to the tool.
  if (run->exit_code != 0)
    return fail(kUnsupportedAudioText);
  return target;
}

float to_confidence(double value) {
  // Halfway between FLT_MAX and the next power of two rounds up to infinity.
  constexpr double kOverflow = static_cast<double>(FLT_MAX) + 0x1p103;
  if (std::isnan(value))
    return std::numeric_limits<float>::quiet_NaN();
  // FLT_MAX is 2^128 - 2^104, which puts the limit at 2^128 - 2^103; a value exactly on it already
  // counts as infinite. So 1e39 gives infinity, -1e39 negative infinity, and 0.85 just the nearest
  // float.
  if (std::fabs(value) >= kOverflow)
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value));
  return static_cast<float>(value);
}

// "えーと 始めます" becomes "始めます". An utterance made of fillers alone becomes empty, which
// build_speaker_list does not keep as a sample. If the replacement fails, the text is only
// trimmed.
std::string clean_utterance(std::string_view utterance) {
  auto cleaned = filler().replace_all(utterance, "");
  const std::string text = cleaned ? std::move(*cleaned) : std::string(utterance);
  return std::string(platform::trim_unicode_space(text));
}

// The transcript decides who is listed; the suggestions only add names, confidence and candidates
// to labels found there.
std::vector<storage::SpeakerSuggestion>
build_speaker_list(std::string_view transcript, const std::optional<std::string>& suggestions) {
  // Stays an empty object when the suggestions are absent, broken or not an object, so the lookups
  // below simply find nothing.
  json::Value map = json::Value::object();
  if (suggestions)
    if (auto parsed = json::parse(*suggestions); parsed && parsed->is_object())
      map = std::move(*parsed);

  // Keeps the order of first appearance, which the map would lose: it sorts by text, putting
  // SPEAKER_10 before SPEAKER_2.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>, std::less<>> samples;
  for (std::size_t start = 0; start <= transcript.size();) {
    std::size_t end = transcript.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last)
      end = transcript.size();
    std::string_view line = transcript.substr(start, end - start);
    // A carriage return is dropped only as part of a line ending; on a last line without a newline
    // it stays.
    if (!last && line.ends_with('\r'))
      line.remove_suffix(1);
    start = end + 1;
    // The empty piece after a final newline is no line: "a\n" holds one line, not two.
    if (last && line.empty())
      break;

    const auto found = speaker_line().match(line);
    if (!found || found->groups.size() < 3 || !found->groups[1] || !found->groups[2])
      continue;
    const std::string label(*found->groups[1]);
    // The entry is made before the utterance is cleaned, so a speaker who said only fillers is
    // still listed, with an empty sample.
    auto [it, added] = samples.try_emplace(label);
    if (added)
      order.push_back(label);
    // Only samples that survived cleaning count towards the limit.
    if (it->second.size() >= kMaxSamplesPerSpeaker)
      continue;
    std::string cleaned = clean_utterance(*found->groups[2]);
    if (!cleaned.empty())
      it->second.push_back(std::move(cleaned));
  }

  std::vector<storage::SpeakerSuggestion> speakers;
  for (std::size_t i = 0; i < order.size() && i < kMaxListedSpeakers; ++i) {
    storage::SpeakerSuggestion s;
    s.id = order[i];
    std::string joined;
    for (const auto& sample : samples[order[i]]) {
      if (!joined.empty())
        joined += " / ";
      joined += sample;
    }
    // The limit applies to the joined text, separators included, and is counted in code points so
    // that no character is split.
    s.sample = std::string(platform::first_code_points(joined, kMaxSampleChars));
    auto entry = map.find(order[i]);
    if (entry != map.end() && entry->is_object()) {
      s.suggestedName = text_member(*entry, "name");
      if (auto c = entry->find("confidence"); c != entry->end() && c->is_number())
        s.confidence = to_confidence(c->get<double>());
      if (auto a = entry->find("ambiguous_candidates"); a != entry->end() && a->is_array()) {
        std::vector<std::string> names;
        for (const auto& element : *a)
          if (element.is_string())
            names.push_back(element.get<std::string>());
        // Elements that are not texts were dropped; if none remain, the field stays unset instead
        // of holding an empty list.
        if (!names.empty())
          s.ambiguousCandidates = std::move(names);
      }
    }
    speakers.push_back(std::move(s));
  }
  return speakers;
}

TranscribeEnv TranscribeEnv::system() {
  TranscribeEnv env;
  env.clock = &platform::system_clock();
  env.launcher = &platform::system_process_launcher();
  // A function and not a path, so the tool is looked up only when a conversion is needed.
  env.ffmpeg = [] {
    return recording::locate_audio_tool("ffmpeg", platform::program_path().parent_path());
  };
  env.process = [](const ProcessRequest& request) { return process_on_server(request); };
  return env;
}

std::expected<storage::TranscriptionResult, std::string>
transcribe_only(const TranscribeRequest& request, const TranscribeEnv& env) {
  if (request.no_diarize)
    platform::diagnostic_line("transcribe_only", kNoDiarizeWarning);

  const fs::path out = storage::output_dir();

  // Input audio: WAV and FLAC go as they are, anything else is converted first.
  if (exists_but_not_regular(request.audio_path))
    return fail(kUnsupportedAudioText);
  // A recording of ours cut off by a crash is sent whole: its header first covers every sample
  // on disk (a failed fix sends the declared part). One that never got a sample is silent.
  std::optional<double> duration_secs;
  // The size is divided by two bytes per sample, so 4 × kSampleRate bytes make 2 seconds. For
  // input that is not such a recording the duration stays unset.
  if (const auto kept = recording::complete_recording_header(request.audio_path); kept && *kept) {
    if ((*kept)->data_bytes == 0)
      return fail(kSilentText);
    duration_secs = static_cast<double>((*kept)->data_bytes) / (2.0 * recording::kSampleRate);
  }
  fs::path audio = request.audio_path;
  // The decision rests on the file name alone, without regard to ASCII case: "A.WAV" is not
  // converted.
  if (!platform::ends_with_ascii_ci(request.audio_path, ".wav") &&
      !platform::ends_with_ascii_ci(request.audio_path, ".flac")) {
    auto converted = convert_recording(
        request.audio_path, out, *env.clock, env.ffmpeg(),
        [&](const platform::ChildCommand& c) { return platform::run_to_end(*env.launcher, c); });
    if (!converted)
      return std::unexpected(converted.error());
    audio = *converted;
  }

  std::optional<std::string> asr_cache;
  if (request.alt_diarize) {
    asr_cache = recording::read_asr_cache(out, request.prev_transcript_path);
    // Logged even when no cache was found, with "sent" as false.
    storage::append_app_event("rediarize_asr_cache", {{"sent", asr_cache.has_value()}});
  }

  // The values are positional and must follow the order of the fields in ProcessRequest. asr_cache
  // is moved from and must not be read afterwards.
  ProcessRequest call{audio,
                      request.num_speakers,
                      true,
                      request.alt_diarize,
                      request.audio_layout,
                      request.meeting_id,
                      std::move(asr_cache)};
  ServerOutcome outcome = env.process(call);
  if (!outcome) {
    // A final error is shown as it is. Any other is logged as pending, and the user gets the
    // offline text instead of the detail.
    if (outcome.error().final)
      return std::unexpected(outcome.error().message);
    append_pending_line(*env.clock, request.audio_path, outcome.error().message);
    return fail(kOfflinePendingText);
  }
  const ServerProcessingResult& result = *outcome;
  if (platform::trim_unicode_space(result.transcript).empty())
    return fail(kEmptyResultText);

  // The first key from the clock's second on whose names are all free; the transcript claims
  // it, so a concurrent run moves on to the next one.
  const std::array<Companion, 5> companions{{
      {"embeddings_", ".json", &result.embeddings},
      {"speaker_samples_", ".json", &result.speaker_samples},
      {"line_times_", ".json", &result.line_times},
      {"asr_cache_", ".b64", &result.asr_cache},
      {"suggestions_", ".json", &result.suggestions},
  }};
  std::uint64_t key = env.clock->unix_seconds();
  fs::path transcript_file;
  for (std::uint64_t n = 0;; ++key, ++n) {
    if (n == kKeyAttempts)
      return std::unexpected(std::string(kTranscriptSaveFailedPrefix) +
                             storage::io_error_text(std::make_error_code(std::errc::file_exists)) +
                             ")");
    transcript_file = out / file_name("transcript_", key, ".txt");
    // The companions are checked before the transcript is created; the other way round, a taken
    // companion would leave behind a transcript under a key that is then given up. With
    // embeddings_1000.json present, key 1000 is skipped and 1001 is tried.
    if (std::any_of(companions.begin(), companions.end(), [&](const Companion& c) {
          return name_taken(out / file_name(c.prefix, key, c.suffix));
        }))
      continue;
    auto written = storage::write_file_no_replace(transcript_file, result.transcript);
    if (written)
      break;
    // A transcript that appeared since the last look only moves the search on; a real write error
    // ends it.
    if (written.error() != std::errc::file_exists)
      return std::unexpected(std::string(kTranscriptSaveFailedPrefix) +
                             storage::io_error_text(written.error()) + ")");
  }

  std::optional<std::string> embeddings_path;
  // The companions are extras: one that cannot be written is passed over and the transcription
  // still succeeds.
  for (const Companion& c : companions) {
    if (!*c.text)
      continue;
    const fs::path path = out / file_name(c.prefix, key, c.suffix);
    const bool written = storage::write_file_no_replace(path, **c.text).has_value();
    // Comparing the pointers picks out the embeddings entry. Its path is reported only if the file
    // was really written.
    if (written && c.text == &result.embeddings)
      embeddings_path = platform::to_text_lossy(path.native());
  }

  auto back = storage::read_text_file_if_present(transcript_file);
  // The outer test catches a failed read, the inner one a file that is no longer there.
  if (!back || !*back)
    return fail(kTranscriptReadBackFailedText);
  std::string text = std::move(**back);
  if (platform::trim_unicode_space(text).empty())
    return fail(kNoSpeechText);

  storage::TranscriptionResult answer;
  // Must run before `text` is moved into the answer on the next line, or it would see a moved-from
  // string.
  answer.speakers = build_speaker_list(text, result.suggestions);
  answer.transcript = std::move(text);
  answer.transcript_path = platform::to_text_lossy(transcript_file.native());
  answer.embeddingsPath = std::move(embeddings_path);
  answer.transcribedLocally = false;
  answer.durationSecs = duration_secs;
  return answer;
}

} // namespace tesmera::processing
