/*
 * Makes minutes from a transcript file and stores them as a new text file. summarize_transcript
 * reads the text, substitutes speaker names and writes the result back if it changed, then posts
 * it to the backend and takes the "summary" text out of the JSON answer. The text file is saved
 * before success is reported, so a failed save fails the whole command even though the minutes had
 * arrived. Errors travel as ready-made user texts built by the two fail() helpers.
 */
#include "processing/summarize.hpp"

#include <fcntl.h>

#include <ctime>
#include <map>

#include "platform/charset.hpp"
#include "platform/regex.hpp"
#include "platform/utf8.hpp"
#include "speakers/dictionary.hpp"
#include "storage/data_dir.hpp"
#include "storage/meeting_files.hpp"
#include "storage/meeting_paths.hpp"

namespace tesmera::processing {
namespace {

// How many numbered names after the second's own are tried before giving up.
constexpr int kSummaryNameAttempts = 1000;

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// `cls` is joined directly to the prefix, so callers begin it with a space, as in " (応答解析)".
std::unexpected<std::string> fail(std::string_view cls, std::string_view cause) {
  return std::unexpected(std::string(kSummaryFailedPrefix) + std::string(cls) + ": " +
                         std::string(cause));
}

// Every ASCII character but letters and digits is escaped, which takes away any special
// meaning it has in a pattern; other characters are always literal.
std::string escape_pattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, bytes of multi-byte characters are negative and would pass the test
    // for less than 0x80; the cast keeps them from being escaped and torn apart.
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (u < 0x80 && !alnum)
      out += '\\';
    out += c;
  }
  return out;
}

// The first attempt has no number: n = 1 gives "stem.txt", n = 2 gives "stem_2.txt".
std::string summary_file_name(std::string_view stem, int n) {
  return std::string(stem) + (n == 1 ? "" : "_" + std::to_string(n)) + ".txt";
}

// Puts the minutes into a new file of `folder` (given as the page named it; inside the output
// folder) and answers its path.
std::expected<fs::path, std::string> save_summary_file(const fs::path& folder,
                                                       std::string_view summary,
                                                       std::chrono::system_clock::time_point now) {
  const std::string stem = summary_file_stem(now);
  const auto roots = storage::output_roots();
  // Only the parent of this resolved path is used; the name merely completes it. The folder is
  // checked here against the output roots before it is opened.
  const auto first =
      storage::resolve_inside_roots((folder / summary_file_name(stem, 1)).native(), roots);
  if (!first)
    return fail(kSummaryFileFailedText);
  const auto opened =
      storage::open_inside_roots(first->parent_path(), roots, O_RDONLY | O_DIRECTORY);
  if (!opened)
    return fail(kSummaryFileFailedText);
  // All attempts below go through this one open folder, so they stay in the folder that was
  // checked even if its path is changed meanwhile.
  const storage::FolderFd dir(*opened);
  for (int n = 1; n <= kSummaryNameAttempts; ++n) {
    const std::string name = summary_file_name(stem, n);
    const auto written = storage::write_file_no_replace_at(dir.get(), name, summary);
    // The answer keeps the folder as the caller wrote it, not its resolved form.
    if (written)
      return folder / name;
    // Only a taken name is worth another number; other errors end the loop at once.
    if (written.error() != std::errc::file_exists)
      break;
  }
  return fail(kSummaryFileFailedText);
}

} // namespace

std::string replace_speaker_labels(std::string_view transcript, std::string_view speaker_map_json) {
  const auto map = json::read<std::map<std::string, std::string>>(speaker_map_json);
  if (!map)
    return std::string(transcript);
  std::string text(transcript);
  // The labels are handled in sorted order, each on the text left by the one before.
  for (const auto& [label, name] : *map) {
    const std::string_view trimmed = platform::trim_unicode_space(name);
    if (trimmed.empty())
      continue;
    // The boundaries keep short labels out of longer ones: SPEAKER_1 does not match inside
    // SPEAKER_10. Escaping makes the label match literally.
    const auto regex = platform::Regex::compile("\\b" + escape_pattern(label) + "\\b");
    if (!regex)
      continue;
    // A failed replacement skips this label and keeps the earlier ones.
    if (auto replaced = regex->replace_all_expanded(text, trimmed))
      text = std::move(*replaced);
  }
  return text;
}

json::Value summary_corrections() {
  const auto dictionary = speakers::load_dictionary();
  if (!dictionary)
    return nullptr;
  std::map<std::string, std::string> corrections = dictionary->people;
  // Assignment through operator[] overwrites an existing entry, which is what lets terms win;
  // insert() would keep the person.
  for (const auto& [wrong, correct] : dictionary->terms)
    corrections[wrong] = correct;
  if (corrections.empty())
    return nullptr;
  return json::Value(corrections);
}

std::string summary_file_stem(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // Starts empty because strftime is skipped when the local time cannot be found; the stem is then
  // just "summary_".
  char text[64] = "";
  if (::localtime_r(&t, &local) != nullptr)
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return "summary_" + std::string(text);
}

std::expected<storage::SummaryResult, std::string>
summarize_transcript(const std::string& transcript_path, const std::string& speaker_map_json,
                     const std::string& participants, const BackendEnv& env) {
  // Missing, unreadable and non-UTF-8 files all read as empty; only a path outside the output
  // folder is refused as such, before anything is read or sent.
  std::string transcript;
  if (auto read = storage::read_output_text_file(transcript_path))
    transcript = std::move(*read);
  else if (!read.error().refusal.empty())
    return fail(read.error().refusal);
  // This also catches the files that could not be read, so nothing is sent for them.
  if (platform::trim_unicode_space(transcript).empty())
    return fail(kEmptyTranscriptText);

  if (!speaker_map_json.empty()) {
    std::string replaced = replace_speaker_labels(transcript, speaker_map_json);
    // The file is left untouched when no label matched.
    if (replaced != transcript) {
      // A failed rewrite does not stop the minutes: they are made from the replaced text.
      (void)storage::save_transcript(transcript_path, replaced);
      transcript = std::move(replaced);
    }
  }

  const json::Value body{{"transcript", transcript},
                         {"participants", participants},
                         {"custom_corrections", summary_corrections()}};

  const auto backend = backend_client(env.summarize_timeout);
  if (!backend)
    return std::unexpected(std::string(kSummaryFailedPrefix) + ": " + backend.error());
  const auto answer =
      backend->post_json(kSummarizePath, json::write(body, json::Style::Compact), false);
  if (!answer)
    return fail(" (バックエンド接続)", answer.error());
  if (answer->status < 200 || answer->status > 299) {
    const auto content_type = answer->header("Content-Type");
    const auto charset =
        content_type ? platform::content_type_charset(*content_type) : std::nullopt;
    // An error page may use another charset, so the body is decoded by its Content-Type before it
    // is quoted. Cutting by code points, not bytes, keeps the last character whole.
    const std::string text = platform::decode_charset(answer->body, charset);
    return fail(" (" + platform::format_http_status(answer->status) + ")",
                platform::first_code_points(text, kStatusBodyChars));
  }

  const auto parsed = json::parse(answer->body);
  if (!parsed)
    return fail(" (応答解析)", parsed.error());
  const auto summary = parsed->find("summary"); // end() for anything but an object
  if (summary == parsed->end() || !summary->is_string())
    return fail(kNoSummaryFieldText);
  // A reference into `parsed`, which must outlive it; the text is copied only into the result.
  const std::string& minutes = summary->get_ref<const std::string&>();

  // A bare file name has no folder part, so the summary then goes to the output folder.
  fs::path folder = storage::path_folder(transcript_path);
  if (folder.empty())
    folder = storage::output_dir();
  const auto saved = save_summary_file(folder, minutes, env.clock->wall_now());
  if (!saved)
    return std::unexpected(saved.error());
  return storage::SummaryResult{minutes, saved->string()};
}

} // namespace tesmera::processing
