/*
 * Runs the local speech pipeline on one recording and returns the transcript and summary it leaves
 * in the output folder. process_meeting converts a recording that is not WAV, builds the command
 * for the packaged program or the script, and runs it through PipelineRunEnv. The captured output
 * does not carry the result: it is redacted and then feeds the logs and the error message. The
 * result is found afterwards by listing the output folder for the newest matching files. The debug
 * log is rewritten at each stage, so it shows how far the latest run got.
 */
#include "processing/process_meeting.hpp"

#include <algorithm>
#include <system_error>

#include "config/service_config.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "processing/pipeline_locations.hpp"
#include "recording/audio_jobs.hpp"
#include "speakers/dictionary_path.hpp"
#include "storage/data_file.hpp"
#include "storage/meeting_files.hpp"
#include "storage/settings.hpp"

namespace tesmera::processing {
namespace {

namespace fs = std::filesystem;

// An error message shows at most this many lines after filtering; the next limit applies when
// filtering leaves nothing.
constexpr std::size_t kShownLines = 25;
constexpr std::size_t kFallbackLines = 15;
// Counted in bytes: Japanese text at three bytes a character gets about 500 characters.
constexpr std::size_t kShownBytes = 1500;
// How many "_2", "_3" ... a per-run log steps over within one second before giving up.
constexpr int kLogNameAttempts = 1000;

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Lines at line feeds, one carriage return before each dropped; a final line feed ends the
// last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\n\nb" gives "a", "" and "b"; "a\n"
  // gives only "a".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string join_last(const std::vector<std::string_view>& lines, std::size_t count) {
  // The comparison keeps the unsigned subtraction from wrapping: 30 lines with a count of 25 start
  // at 5, 3 lines start at 0.
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first)
      joined += '\n';
    joined += lines[i];
  }
  return joined;
}

bool is_blank(std::string_view line) {
  return platform::trim_unicode_space(line).empty();
}

// The line from its first character that is not white space on.
std::string_view trim_start(std::string_view line) {
  const std::string_view trimmed = platform::trim_unicode_space(line);
  if (trimmed.empty())
    return {};
  // The trimmed view lies inside the line, so the distance between their starts is the length of
  // the leading space; trailing space is kept.
  return line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
}

bool is_warning_noise(std::string_view line) {
  // Matched anywhere in the line and with exact case, since Python puts a file name and line
  // number before the warning's class.
  static constexpr std::string_view kNoise[] = {
      "UserWarning",
      "DeprecationWarning",
      "NotOpenSSLWarning",
      "FutureWarning",
      "warnings.warn(",
      "torchaudio._backend",
      "Matplotlib is building the font cache",
      "OMP: Info",
      "torch.distributed",
      "Some weights of",
      "torchaudio into a maintenance phase",
      "It will be removed",
      "Please see https://",
  };
  if (std::any_of(std::begin(kNoise), std::end(kNoise),
                  [&](std::string_view n) { return line.find(n) != std::string_view::npos; }))
    return true;
  // The indented source lines printed under a warning.
  if (!line.starts_with("  "))
    return false;
  // "  return fn(x)" is dropped here, while "return fn(x)" without the indent has already been
  // kept by the check above.
  const std::string_view code = trim_start(line);
  return code.starts_with("return ") || code.starts_with("info = ") ||
         code.starts_with("warnings.");
}

// True for the second and later bytes of a UTF-8 character, which have the form 10xxxxxx: of E3 81
// 82 the last two.
bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The first line that starts with the marker wins. A marker with nothing after it gives an empty
// message, not nullopt.
std::optional<std::string> user_error(std::string_view err) {
  for (std::string_view line : split_lines(err)) {
    const std::string_view trimmed = platform::trim_unicode_space(line);
    if (trimmed.starts_with(kUserErrorMarker))
      return std::string(platform::trim_unicode_space(trimmed.substr(kUserErrorMarker.size())));
  }
  return std::nullopt;
}

// Each call replaces the whole file, so callers pass the header again with every stage. A failed
// write is ignored, as the log must not decide the run's outcome.
void write_debug_log(std::string_view text) {
  (void)storage::write_file_atomic(storage::data_dir() / "process_debug.log", text,
                                   storage::kPrivateFileMode);
}

// For display and returned text only: bytes that are not valid UTF-8 are changed, so the result
// may not open the file.
std::string path_text(const fs::path& path) {
  return platform::to_text_lossy(path.native());
}

// The secrets the pipeline is given, which must not reach a log or a message.
std::vector<std::string> pipeline_secrets() {
  // Either value may be empty; redact_secrets skips empty ones.
  std::vector<std::string> secrets{config::service_setting(config::Setting::AppToken)};
  if (auto settings = storage::load_settings())
    secrets.push_back(settings->slack_webhook_url);
  return secrets;
}

// The time is read once per entry, so the sort sees steady values even if a file is written
// meanwhile.
struct Listed {
  fs::path path;
  fs::file_time_type modified;
};

// The newest entry the filter accepts, by last-write time (the later listed among equal
// times); nullopt for none; an error when the folder cannot be listed.
std::expected<std::optional<fs::path>, std::error_code>
newest_entry(const fs::path& folder, bool (*accept)(const fs::directory_entry&)) {
  std::vector<Listed> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return std::unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return std::unexpected(ec);
    if (!accept(*it))
      continue;
    std::error_code time_ec;
    const auto modified = it->last_write_time(time_ec);
    // An entry whose time cannot be read sorts as the oldest, so it is chosen only when no entry
    // has a later time.
    found.push_back({it->path(), time_ec ? fs::file_time_type::min() : modified});
  }
  // A failed increment ends the loop as if the folder were finished; without this check a partial
  // list would pass for a complete one.
  if (ec)
    return std::unexpected(ec);
  if (found.empty())
    return std::optional<fs::path>();
  std::stable_sort(found.begin(), found.end(),
                   [](const Listed& a, const Listed& b) { return a.modified < b.modified; });
  return std::optional<fs::path>(found.back().path);
}

// A read error and a missing file both give nullopt; the caller reports them alike.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = storage::read_text_file_if_present(path);
  if (!text || !*text)
    return std::nullopt;
  return std::move(**text);
}

} // namespace

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  // With "abc" and "abcd", replacing "abc" first would leave the "d" of the longer secret in the
  // text.
  std::vector<std::string> ordered = secrets;
  // A longer secret may contain a shorter one: it goes first.
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : ordered) {
    // An empty string is found at every position, so the loop below would keep inserting the
    // replacement.
    if (secret.empty())
      continue;
    // The search goes on behind the inserted text, so a secret that happens to occur in kRedacted
    // cannot be replaced again without end.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kRedacted.size()))
      text.replace(at, secret.size(), kRedacted);
  }
  return text;
}

std::string filter_python_warnings(std::string_view err) {
  const std::vector<std::string_view> lines = split_lines(err);
  std::vector<std::string_view> kept;
  for (std::string_view line : lines)
    if (!is_blank(line) && !is_warning_noise(line))
      kept.push_back(line);
  std::string result = join_last(kept, kShownLines);
  if (result.size() > kShownBytes) {
    // The end of the text is kept, where Python prints the actual exception. For 1600 bytes the
    // cut is at 100, then moves forward past continuation bytes so that no character is split.
    std::size_t cut = result.size() - kShownBytes;
    while (cut < result.size() && is_continuation_byte(result[cut]))
      ++cut;
    result = "…\n" + result.substr(cut);
  }
  // When every line was noise, the last raw lines are better than nothing. They may be blank too,
  // so the caller tests the result again.
  if (is_blank(result))
    return join_last(lines, kFallbackLines);
  return result;
}

// Quotes and backslashes in the program path are escaped, so a"b appears as "a\"b". The arguments
// are not listed, only the program and the recording.
std::string run_header(bool using_cli, const fs::path& program, std::string_view audio_path) {
  std::string quoted = "\"";
  for (char c : path_text(program)) {
    if (c == '\\' || c == '"')
      quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return "using_cli: " + std::string(using_cli ? "true" : "false") + "\ncmd: " + quoted +
         "\naudio: " + std::string(audio_path) + "\n";
}

// Writes `out` and `err` as they come, so the caller must have redacted them. Returns nullopt when
// no log could be written, and the caller then leaves the log hint out.
std::optional<fs::path> open_process_log(std::string_view audio_path, std::string_view header,
                                         std::string_view exit_text, std::string_view out,
                                         std::string_view err, const platform::Clock& clock) {
  const fs::path logs = storage::data_dir() / "logs";
  std::error_code ec;
  storage::create_private_directories(logs, ec);
  if (ec)
    return std::nullopt;

  std::string content = "audio: " + std::string(audio_path) + "\n\n" + std::string(header) +
                        "exit: " + std::string(exit_text) + "\n\n--- stdout ---\n" +
                        std::string(out) + "\n--- stderr ---\n" + std::string(err);
  // Two runs ending in the same second each keep their own log; the suffix sorts after the
  // plain name, so pruning still keeps the newest.
  const std::string stem = "process_" + platform::local_file_stamp(clock.wall_now());
  std::optional<fs::path> log;
  // The first try has no suffix, the second ends in "_2". Only a name already taken leads to
  // another try; a different error would meet the next name as well.
  for (int n = 1; n <= kLogNameAttempts && !log; ++n) {
    const fs::path candidate =
        logs / (stem + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".log");
    auto written = storage::write_file_no_replace(candidate, content);
    if (written)
      log = candidate;
    else if (written.error() != std::errc::file_exists)
      return std::nullopt;
  }
  if (!log)
    return std::nullopt;

  // Replaces the debug log process_meeting wrote just before with the same output plus the path of
  // this run's log.
  write_debug_log("(latest log: " + path_text(*log) + ")\n\n" + content);

  std::vector<fs::path> old;
  for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec))
    if (storage::is_process_log_name(*it))
      old.push_back(it->path());
  // Nothing is removed after a failed listing, because an incomplete list cannot tell which logs
  // are the oldest.
  if (!ec && old.size() > kKeptProcessLogs) {
    std::sort(old.begin(), old.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    // Written as an addition so that the unsigned size is never subtracted from; with three logs
    // too many, indexes 0 to 2 go. A log that cannot be removed is met again at the next run.
    for (std::size_t i = 0; i + kKeptProcessLogs < old.size(); ++i) {
      std::error_code remove_ec;
      fs::remove(old[i], remove_ec);
    }
  }
  return log;
}

// Only the clock, the build layout, the converter's ffmpeg and the process launch go through this
// object. process_meeting asks storage for the output folder directly, so replacing these members
// does not redirect it.
PipelineRunEnv PipelineRunEnv::system() {
  PipelineRunEnv env;
  env.clock = &platform::system_clock();
  env.layout = [] { return storage::BuildLayout::current(); };
  env.ffmpeg = [] {
    return recording::locate_audio_tool("ffmpeg", platform::program_path().parent_path());
  };
  env.run = [](const platform::ChildCommand& command) {
    return platform::run_to_end(platform::system_process_launcher(), command);
  };
  return env;
}

std::expected<storage::ProcessMeetingResult, std::string>
process_meeting(const std::string& audio_path, const std::string& participants,
                const PipelineRunEnv& env) {
  const fs::path out = storage::output_dir();

  fs::path wav = audio_path;
  // Decided by the name alone and without regard to case: "a.WAV" goes to the pipeline as it is. A
  // failed conversion returns its own message before any log is written.
  if (!platform::ends_with_ascii_ci(audio_path, ".wav")) {
    auto converted = convert_recording(audio_path, out, *env.clock, env.ffmpeg(), env.run);
    if (!converted)
      return std::unexpected(converted.error());
    wav = *converted;
  }

  const storage::BuildLayout layout = env.layout();
  const std::string out_arg = platform::is_utf8(out.native()) ? out.native() : "output";
  const auto cli = find_pipeline_cli(layout);
  platform::ChildCommand command;
  command.capture_stdout = true;
  command.capture_stderr = true;
  if (cli) {
    command.program = *cli;
    // The packaged program takes a "process" command first; the script below takes its options
    // directly and also gets --no-slack.
    command.args = {"process", "-f", wav.native(), "--output-dir", out_arg};
  } else {
    const fs::path scripts = storage::find_scripts_dir(layout);
    command.program = find_python(layout);
    command.args = {(scripts / kPipelineScriptName).native(),
                    "-f",
                    wav.native(),
                    "--no-slack",
                    "--output-dir",
                    out_arg};
    command.working_dir = scripts;
  }
  // Appended after either branch has assigned its arguments, as an assignment would discard it.
  // Empty participants leave the option out altogether.
  if (!participants.empty())
    command.args.insert(command.args.end(), {"--participants", participants});
  // This may copy the model cache, so it can take a while before the child starts.
  pipeline_env(command, layout);
  platform::set_child_env(command, "TESMERA_DICTIONARY_PATH",
                          speakers::dictionary_path(layout).native());

  const std::string header = run_header(cli.has_value(), command.program, audio_path);
  // Written before the start, so a run that hangs or takes this process down still leaves its
  // command on disk.
  write_debug_log(header);

  auto run = env.run(command);
  // No value means the program did not start; a non-zero exit still counts as a run and is handled
  // below. The cause goes to the debug log, the user gets a fixed text.
  if (!run) {
    write_debug_log(header + "SPAWN ERROR: " + run.error());
    return fail(kPipelineStartFailedText);
  }

  const std::vector<std::string> secrets = pipeline_secrets();
  // Converted to valid text first and redacted second, so the search runs over exactly the text
  // that is logged and shown.
  const std::string out_text = redact_secrets(platform::to_text_lossy(run->out), secrets);
  const std::string err_text = redact_secrets(platform::to_text_lossy(run->err), secrets);
  const std::string exit_text = "exit status: " + std::to_string(run->exit_code);
  // Stays in place when the per-run log cannot be created; otherwise open_process_log replaces it.
  write_debug_log(header + "exit: " + exit_text + "\n\n--- stdout ---\n" + out_text +
                  "\n--- stderr ---\n" + err_text);
  // Comes before the exit code is looked at, so successful runs are logged too and the failure
  // message can name the log.
  const auto log = open_process_log(audio_path, header, exit_text, out_text, err_text, *env.clock);

  if (run->exit_code != 0) {
    // A message the pipeline marked for the user is returned bare, without the prefix, the Python
    // output or the log path.
    if (auto message = user_error(err_text))
      return std::unexpected(std::move(*message));
    const std::string hint = log ? "\n\nログ: " + path_text(*log) : std::string();
    const std::string filtered = filter_python_warnings(err_text);
    if (is_blank(filtered))
      return std::unexpected(std::string(kPipelineFailedPlainText) + hint);
    return std::unexpected(std::string(kPipelineFailedPrefix) + filtered + hint);
  }

  // The transcript and the summary are each chosen on their own by last-write time, as nothing in
  // the captured output is read for their names.
  const auto transcript = newest_entry(out, storage::is_numbered_transcript_file);
  const auto summary = newest_entry(out, storage::is_numbered_summary_file);
  // The outer value is missing when the folder could not be listed, the inner one when no file
  // matched; each case has its own message.
  if (!transcript || !summary)
    return fail(kOutputListFailedText);
  if (!*transcript)
    return fail(kNoTranscriptText);
  if (!*summary)
    return fail(kNoSummaryText);
  auto transcript_text = read_text(**transcript);
  if (!transcript_text)
    return fail(kTranscriptReadBackFailedText);
  auto summary_text = read_text(**summary);
  if (!summary_text)
    return fail(kSummaryReadFailedText);
  // The files were read through their real paths; only the returned paths are converted to text.
  return storage::ProcessMeetingResult{std::move(*transcript_text), std::move(*summary_text),
                                       path_text(**transcript), path_text(**summary)};
}

} // namespace tesmera::processing
