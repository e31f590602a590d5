/*
 * Compresses a recording to a temporary FLAC file, checks its loudness and size, uploads it, then
 * asks the service for the job's result until one arrives or a limit is reached. process_on_server
 * runs these steps in order, and the job id from either upload route goes into the queries of
 * poll_for_result. Failures travel up as ServerFailure, whose flag tells the caller whether a
 * later attempt makes sense. Clock, pauses, launcher and chunked uploader come in through
 * ServerCallEnv, while the progress sink is process-wide state behind a mutex.
 */
#include "processing/server_client.hpp"

#include <mutex>
#include <thread>

#include "config/service_config.hpp"
#include "platform/diagnostics.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "recording/audio_jobs.hpp"
#include "recording/audio_ops.hpp"
#include "speakers/dictionary_path.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"
#include "storage/event_log.hpp"

namespace tesmera::processing {
namespace {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResponse;

// Guards progress_sink(); hold it for every read or write of the sink. Both are function-local
// statics, so they are built on first use and do not depend on initialisation order between source
// files.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
UploadProgressSink& progress_sink() {
  static UploadProgressSink sink;
  return sink;
}

ServerFailure final_failure(std::string message) {
  return {true, std::move(message)};
}
ServerFailure transient_failure(std::string message) {
  return {false, std::move(message)};
}

// The file's text; nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto text = storage::read_text_file_if_present(path);
  return text ? *text : std::nullopt;
}

// A file that is already gone or cannot be removed is ignored, so callers may clean up twice.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

bool is_2xx(int status) {
  return status >= 200 && status <= 299;
}

std::uint64_t whole_seconds(std::chrono::steady_clock::duration d) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A negative span would wrap to a huge number in the unsigned type, so it becomes 0.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// upload_<Unix time in ns>.flac in the output folder; 0 for a clock before 1970.
fs::path temporary_flac_path(const platform::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return storage::output_dir() / ("upload_" + std::to_string(ns < 0 ? 0 : ns) + ".flac");
}

// The service's explanation of a failed status: the body's text member "error".
std::string failure_message(std::string_view body) {
  // Only a text "error" member is used: {"error":"busy"} gives "busy", while {"error":5}, a JSON
  // array or an unparsable body gives the fixed text.
  if (platform::is_utf8(body)) {
    auto v = json::parse(body);
    if (v && v->is_object()) {
      auto it = v->find("error");
      if (it != v->end() && it->is_string())
        return it->get<std::string>();
    }
  }
  return std::string(kTranscriptionFailedText);
}

// Runs ffmpeg to its end and answers the output path. Failures are final; once ffmpeg has run, a
// failure also removes whatever it left at the output path.
std::expected<std::string, ServerFailure>
convert_to_flac(const ProcessRequest& request, const fs::path& flac, const ServerCallEnv& env) {
  // The input is read as a local file only: a path from the page must not make ffmpeg open
  // a network address or another protocol.
  std::error_code ec;
  const fs::path absolute = fs::absolute(request.audio_path, ec);
  // If the absolute path cannot be formed, the path is used as it was given.
  const fs::path& source = ec ? request.audio_path : absolute;
  const std::string input =
      platform::is_utf8(source.native()) ? "file:" + source.string() : std::string();
  const std::string output = platform::is_utf8(flac.native()) ? flac.string() : std::string();
  // ffmpeg applies options to the file that follows them: the protocol whitelist must stay before
  // -i to govern the input, and the rate, channel and codec options after it to govern the output.
  platform::ChildCommand command{env.ffmpeg(),
                                 {"-y", "-protocol_whitelist", "file", "-i", input, "-ar", "16000",
                                  "-ac", "1", "-c:a", "flac", "-compression_level", "5", output},
                                 true,
                                 true};
  auto run = platform::run_to_end(*env.launcher, command);
  if (!run)
    return std::unexpected(
        final_failure(std::string(kConvertFailedText) + " (" + run.error() + ")"));
  // A zero exit code alone is not enough; the output file must also exist.
  if (run->exit_code != 0 || !fs::exists(flac, ec)) {
    remove_quietly(flac);
    return std::unexpected(final_failure(std::string(kConvertFailedText)));
  }
  return output;
}

// Sends the whole FLAC in one request and answers the job id. It takes over the file: once the
// bytes are in memory the file is removed, so the later error returns need no cleanup.
std::expected<std::string, ServerFailure>
upload_direct(const ProcessRequest& request, const fs::path& flac_path, const std::string& profiles,
              const std::string& dictionary, const ServiceAccess& access) {
  // The guard needs a name: an unnamed temporary would be destroyed at the end of this statement
  // instead of lasting through the upload.
  const platform::KeepAwakeGuard awake = start_keep_awake("upload");
  report_upload_progress(request.meeting_id, 0, 1);

  auto bytes = storage::read_file_if_present(flac_path);
  // There are two layers here: the outer one fails on a read error, the inner one is empty when
  // the file is missing. The second case has no error code of its own, so one is supplied for the
  // message.
  if (!bytes || !*bytes) {
    const std::error_code ec =
        bytes ? std::make_error_code(std::errc::no_such_file_or_directory) : bytes.error();
    return std::unexpected(
        final_failure(std::string(kReadFailedText) + " (" + storage::io_error_text(ec) + ")"));
  }
  remove_quietly(flac_path);

  auto client = service_client(kProcessAsyncTimeout);
  if (!client)
    return std::unexpected(transient_failure(client.error()));
  // The audio is moved into the form, not copied, so `bytes` must not be used after this.
  HttpRequest post{"POST",
                   access.base_url + "/process_async",
                   {{"X-App-Token", access.app_token}},
                   process_async_form(request, std::move(**bytes), profiles, dictionary)};
  auto answer = client->send(post);
  if (!answer)
    return std::unexpected(transient_failure("request failed: " + answer.error()));
  if (!is_2xx(answer->status)) {
    // A 503 here is transient and names the status; a 400 is final and shows only the fixed text.
    if (is_transient_status(answer->status))
      return std::unexpected(
          transient_failure("server status " + platform::format_http_status(answer->status)));
    return std::unexpected(final_failure(std::string(kTranscriptionFailedText)));
  }
  auto body = json::parse(answer->body);
  if (!body)
    return std::unexpected(transient_failure("decode failed: " + body.error()));
  if (!body->is_object())
    return std::unexpected(transient_failure(std::string(kNoCallIdText)));
  auto it = body->find("call_id");
  if (it == body->end() || !it->is_string())
    return std::unexpected(transient_failure(std::string(kNoCallIdText)));
  return it->get<std::string>();
}

} // namespace

std::expected<HttpClient, std::string> service_client(std::chrono::seconds timeout) {
  return HttpClient::create({timeout, platform::RedirectPolicy::SameOrigin,
                             config::service_setting(config::Setting::CaFile)});
}

std::expected<ServiceAccess, std::string>
checked_service_access(std::string_view tag, config::Setting url_setting, std::string_view what) {
  ServiceAccess access{config::service_setting(url_setting),
                       config::service_setting(config::Setting::AppToken)};
  if (platform::is_https_origin(access.base_url))
    return access;
  // find_first_not_of also answers npos for an empty string, so unset and whitespace-only
  // addresses count alike as not set.
  const bool blank = access.base_url.find_first_not_of(" \t\r\n") == std::string::npos;
  const std::string why = std::string(what) + (blank ? " is not set" : " is not an https origin");
  // The enum value is used as an index, so the order of config::Setting must match the order of
  // the service_settings() table.
  const std::string_view variable =
      config::service_settings()[static_cast<std::size_t>(url_setting)].variable;
  // Every upload, retry and summary asks again; the setting cannot change while the program runs.
  platform::diagnostic_line_once(tag, why + " (" + std::string(variable) + "): not contacted");
  return std::unexpected(why);
}

std::expected<ServiceAccess, std::string> processing_service_access() {
  return checked_service_access("processing", config::Setting::ProcessingUrl,
                                "processing service address");
}

ServerCallEnv ServerCallEnv::system() {
  ServerCallEnv env;
  env.clock = &platform::system_clock();
  env.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.launcher = &platform::system_process_launcher();
  env.ffmpeg = [] {
    return recording::locate_audio_tool("ffmpeg", platform::program_path().parent_path());
  };
  env.measure_levels = [](const fs::path& flac) -> std::optional<AudioLevels> {
    auto levels = recording::measure_audio_levels(platform::system_process_launcher(),
                                                  platform::program_path().parent_path(), flac);
    if (!levels)
      return std::nullopt;
    return AudioLevels{levels->first, levels->second};
  };
  env.upload_chunks = &upload_audio_chunks;
  env.access = &processing_service_access;
  return env;
}

platform::KeepAwakeGuard start_keep_awake(std::string_view) {
  return platform::hold_sleep_inhibitor();
}

void set_upload_progress_sink(UploadProgressSink sink) {
  std::lock_guard lock(sink_mutex());
  progress_sink() = std::move(sink);
}

void report_upload_progress(const std::optional<std::string>& meeting_id, std::uint64_t sent,
                            std::uint64_t total) {
  // The sink is copied under the lock and called after it is released. A sink may therefore call
  // set_upload_progress_sink without deadlock, but a sink that was just replaced can still receive
  // a report already under way.
  UploadProgressSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = progress_sink();
  }
  if (sink)
    sink(meeting_id, sent, total);
}

ServerOutcome process_on_server(const ProcessRequest& request, const ServerCallEnv& env) {
  const fs::path flac = temporary_flac_path(*env.clock);
  if (auto converted = convert_to_flac(request, flac, env); !converted)
    return std::unexpected(converted.error());

  // When the levels cannot be measured the check is skipped and the upload goes on. Both limits
  // must be undercut: a peak of -60 dB with an RMS of -70 dB is not silent.
  if (auto levels = env.measure_levels(flac);
      levels && is_silent(levels->peak_db, levels->rms_db)) {
    remove_quietly(flac);
    return std::unexpected(final_failure(std::string(kSilentText)));
  }

  std::error_code ec;
  const auto size = fs::file_size(flac, ec);
  // An unreadable size is passed as nullopt, which the route decision treats as too long.
  const UploadRoute route = upload_route(ec ? std::nullopt : std::optional<std::uint64_t>(size));
  if (route == UploadRoute::TooLong) {
    remove_quietly(flac);
    return std::unexpected(final_failure(std::string(kTooLongText)));
  }

  const std::string profiles =
      speaker_profiles_payload(read_utf8_file(speakers::speaker_profiles_path()));
  const std::string dictionary = dictionary_payload(read_utf8_file(speakers::dictionary_path()));

  auto access = env.access();
  if (!access) {
    remove_quietly(flac);
    // A refused address is transient, so the recording is not given up over a configuration
    // problem.
    return std::unexpected(transient_failure(access.error()));
  }

  std::expected<std::string, ServerFailure> call_id;
  if (route == UploadRoute::Chunked) {
    // The upload holds only a pointer to the request, which stays valid because the call finishes
    // before this function returns.
    call_id = env.upload_chunks({flac, &request, profiles, dictionary}, *access, env);
    remove_quietly(flac);
  } else {
    call_id = upload_direct(request, flac, profiles, dictionary, *access);
  }
  if (!call_id)
    return std::unexpected(call_id.error());
  return poll_for_result(*access, *call_id, env);
}

ServerOutcome poll_for_result(const ServiceAccess& access, const std::string& call_id,
                              const ServerCallEnv& env) {
  // Checked before anything is sent, because the id is placed unescaped in the query; this covers
  // both upload routes.
  if (!is_safe_call_id(call_id))
    return std::unexpected(transient_failure(std::string(kNoCallIdText)));
  auto client = service_client(kResultTimeout);
  if (!client)
    return std::unexpected(transient_failure(client.error()));

  bool want_asr_cache = true;
  // Counts over the whole poll and is not reset by other answers in between.
  std::uint32_t body_failures = 0;
  bool input_lost = false; // the service answered "lost input" and has not recovered yet
  std::chrono::steady_clock::time_point lost_since{};
  const auto start = env.clock->monotonic_now();
  const auto deadline = start + kPollDeadline;
  for (;;) {
    // The deadline is tested before the pause, so a check at 7,499 s still passes and one more
    // pause and request follow it.
    if (env.clock->monotonic_now() > deadline)
      return std::unexpected(transient_failure(std::string(kPollTimeoutText)));
    env.pause(poll_pause(env.clock->monotonic_now() - start));

    const bool asked_for_cache = want_asr_cache;
    auto answer = client->send({"GET",
                                access.base_url + result_target(call_id, asked_for_cache),
                                {{"X-App-Token", access.app_token}},
                                platform::NoBody{},
                                kMaxResultBytes});
    if (!answer && answer.error().starts_with(platform::kAnswerTooLargeText)) {
      // Not a passing fault: the same answer would come again. Without the ASR cache it may
      // fit; beyond that the run ends rather than fetch it again until the deadline.
      if (!asked_for_cache)
        return std::unexpected(final_failure(std::string(kResultTooLargeText) + answer.error()));
      want_asr_cache = false;
      continue;
    }
    if (!answer)
      continue; // only the deadline ends a run of send errors
    const int status = answer->status;
    const auto now = env.clock->monotonic_now();

    // This has to come before the 202 branch: a 202 also proves that the service knows the job
    // again. Send errors, 502 and 503 leave the lost state and its start time untouched.
    if (is_2xx(status) && input_lost) {
      storage::append_app_event("result_lost_input_recovered",
                                {{"after_secs", whole_seconds(now - lost_since)}});
      input_lost = false;
    }
    // 202 is itself a 2xx status, so it must be caught here before the body is parsed as a result.
    if (status == 202 || status == 502 || status == 503)
      continue;
    if (is_2xx(status)) {
      auto body = json::parse(answer->body);
      if (!body) {
        ++body_failures;
        storage::append_app_event("result_body_failed",
                                  {{"failures", body_failures}, {"with_cache", asked_for_cache}});
        // With a tolerance of 2, the first and second unparsable bodies lead to another request
        // without the cache, and the third ends the poll.
        if (body_failures > kBodyFailuresTolerated)
          return std::unexpected(transient_failure("decode failed: " + body.error()));
        want_asr_cache = false;
        continue;
      }
      return read_server_result(*body);
    }

    // A body that is not UTF-8 is treated as empty, so it yields the fixed message and cannot
    // match the marker.
    const std::string_view text =
        platform::is_utf8(answer->body) ? std::string_view(answer->body) : std::string_view();
    std::string message = failure_message(text);
    if (status == 500 && contains_lost_input_marker(text)) {
      if (!input_lost) {
        input_lost = true;
        lost_since = now;
      }
      // Measured from the first lost-input answer: lost at 100 s and again at 279 s is 179 s and
      // tolerated, while 280 s gives up.
      if (now - lost_since <= kLostInputTolerance)
        continue;
      storage::append_app_event("result_lost_input_gave_up",
                                {{"after_secs", whole_seconds(now - lost_since)}});
      return std::unexpected(transient_failure(std::move(message)));
    }
    // Must precede the general rule below, which would class 504 as transient along with the other
    // 5xx statuses.
    if (status == 504)
      return std::unexpected(final_failure(std::move(message)));
    // For example, 429 or a 500 without the marker is transient, while 404 is final.
    return std::unexpected(ServerFailure{!is_transient_status(status), std::move(message)});
  }
}

bool check_processing_online() {
  // Without a configured https origin the answer is false and no request goes out.
  auto access = processing_service_access();
  if (!access)
    return false;
  auto client = service_client(kHealthTimeout);
  if (!client)
    return false;
  auto answer = client->send({"GET", access->base_url + "/health", {}, platform::NoBody{}});
  return answer && is_2xx(answer->status);
}

} // namespace tesmera::processing
