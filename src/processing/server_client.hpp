// The processing-service client: turns one recording into the service's raw result. It
// compresses the recording to 16 kHz mono FLAC, refuses silent and over-long recordings, sends
// the audio with the speaker profiles and the correction dictionary, polls until the job is
// done and answers the result. Every failure is final (the meeting's processing ends) or
// transient (the same request may work later; the caller parks the meeting).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/service_config.hpp"
#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "platform/http_client.hpp"
#include "platform/keep_awake.hpp"
#include "json/json.hpp"

namespace tesmera::processing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::uint64_t kDirectUploadLimit = 8'388'608; // larger: chunked upload
inline constexpr std::uint64_t kFlacSizeLimit = 524'288'000;
inline constexpr std::size_t kPayloadLimit = 921'600; // speaker profiles, dictionary
inline constexpr double kSilentPeakDb = -55.0;        // silent: peak strictly below and
inline constexpr double kSilentRmsDb = -75.0;         //         RMS strictly below
inline constexpr std::chrono::seconds kProcessAsyncTimeout = 900s;
inline constexpr std::chrono::seconds kResultTimeout = 60s;
// The largest result body taken: a ten-hour meeting's transcript, speaker data and ASR cache
// with room to spare.
inline constexpr std::uint64_t kMaxResultBytes = 256 * 1024 * 1024;
inline constexpr std::chrono::seconds kHealthTimeout = 5s;
inline constexpr std::chrono::seconds kPollDeadline = 7'500s;
inline constexpr std::chrono::seconds kShortPollPause = 3s;
inline constexpr std::chrono::seconds kLongPollPause = 10s;
inline constexpr std::chrono::seconds kLongPollPauseFrom = 600s;
inline constexpr std::chrono::seconds kLostInputTolerance = 179s;
inline constexpr std::uint32_t kBodyFailuresTolerated = 2;

inline constexpr std::string_view kConvertFailedText = "音声の変換に失敗しました";
inline constexpr std::string_view kSilentText = "録音が無音でした。マイクの設定をご確認ください。";
inline constexpr std::string_view kTooLongText = "録音が長すぎるため処理できません（最大約10時間）";
inline constexpr std::string_view kReadFailedText = "音声の読み込みに失敗しました";
inline constexpr std::string_view kTranscriptionFailedText = "文字起こしに失敗しました";
inline constexpr std::string_view kNoCallIdText = "server returned no call_id";
inline constexpr std::string_view kPollTimeoutText = "server processing timeout";
// A result over kMaxResultBytes even without the ASR cache: asking again brings the same.
inline constexpr std::string_view kResultTooLargeText = "result too large: ";

struct ServerProcessingResult {
  std::string transcript;
  std::string summary;
  std::optional<std::string> embeddings;
  std::optional<std::string> suggestions;
  std::optional<std::string> speaker_samples;
  std::optional<std::string> line_times;
  std::optional<std::string> asr_cache;
};

struct ServerFailure {
  bool final = false;
  std::string message;
};

using ServerOutcome = std::expected<ServerProcessingResult, ServerFailure>;

struct ProcessRequest {
  fs::path audio_path;
  std::uint32_t num_speakers = 0; // 0: the service decides
  bool skip_summary = false;
  bool alt_diarize = false;
  std::optional<std::string> audio_layout; // sent unchanged, also when empty
  std::optional<std::string> meeting_id;   // only for "upload-progress"
  std::optional<std::string> asr_cache;    // sent only with alt_diarize
};

// ---- decisions --------------------------------------------------------------------------------

// 300-399, 408, 429 and 500-599 may succeed later; other non-2xx statuses will not.
bool is_transient_status(int status);

enum class UploadRoute { Direct, Chunked, TooLong };
// A size that could not be read counts as too long.
UploadRoute upload_route(std::optional<std::uint64_t> flac_size);

bool is_silent(double peak_db, double rms_db);

// True when the text, A-Z lowered, holds "lost track of input".
bool contains_lost_input_marker(std::string_view text);

// A job id goes into the result query unescaped, so only ASCII letters, digits and "-", ".",
// "_", "~" are accepted; anything else could rewrite the request.
bool is_safe_call_id(std::string_view id);

// The pause before a poll request, by the time since polling started.
std::chrono::seconds poll_pause(std::chrono::steady_clock::duration since_start);

// The speaker-profile file's text re-written compact; "{}" when missing or unparsable, and
// "{}" with a diagnostic line when the result is over kPayloadLimit.
std::string speaker_profiles_payload(const std::optional<std::string>& file_text);
// The dictionary file's text re-written compact; empty (no part) when missing, unparsable or
// over kPayloadLimit.
std::string dictionary_payload(const std::optional<std::string>& file_text);

// The form of /process_async, parts in the service's order.
platform::MultipartBody process_async_form(const ProcessRequest& request, std::string flac,
                                           const std::string& profiles,
                                           const std::string& dictionary);

// The result members that are texts; a body that is not an object gives an empty result.
ServerProcessingResult read_server_result(const json::Value& body);

// "/result?call_id=<id>" and "&want_asr_cache=1" while the cache is wanted.
std::string result_target(std::string_view call_id, bool want_asr_cache);

// ---- settings and collaborators ----------------------------------------------------------------

struct ServiceAccess {
  std::string base_url; // an https origin without trailing slash
  std::string app_token;
};

// The address of `url_setting` and the application token from the configuration. An address that
// is unset (or blank) or not an https origin is refused, so it is never contacted, and said once
// a run on standard error under `tag`: "<what> is not set (<VARIABLE>): not contacted", or
// "<what> is not an https origin (<VARIABLE>): not contacted". The error is the same text without
// the variable.
std::expected<ServiceAccess, std::string>
checked_service_access(std::string_view tag, config::Setting url_setting, std::string_view what);

// The processing service's access (checked_service_access of TESMERA_PROCESSING_URL).
std::expected<ServiceAccess, std::string> processing_service_access();

// A client for the processing service whose exchanges time out after `timeout`: redirects only
// inside the origin, the configured extra CA trusted. Fails with the transport's text.
std::expected<platform::HttpClient, std::string> service_client(std::chrono::seconds timeout);

struct AudioLevels {
  double peak_db = 0;
  double rms_db = 0;
};

struct ChunkedUpload {
  fs::path flac_path;
  const ProcessRequest* request = nullptr; // its audio_path keys the resume record
  std::string profiles;
  std::string dictionary;
};

struct ServerCallEnv;
using ChunkedUploader = std::function<std::expected<std::string, ServerFailure>(
    const ChunkedUpload&, const ServiceAccess&, const ServerCallEnv&)>;

// What one call uses of the world; system() is the real one, tests swap parts.
struct ServerCallEnv {
  const platform::Clock* clock = nullptr;
  std::function<void(std::chrono::milliseconds)> pause; // waits on that clock
  platform::ProcessLauncher* launcher = nullptr;
  std::function<std::string()> ffmpeg;                                       // the converter to run
  std::function<std::optional<AudioLevels>(const fs::path&)> measure_levels; // none: skip
  ChunkedUploader upload_chunks;
  std::function<std::expected<ServiceAccess, std::string>()> access;

  static ServerCallEnv system();
};

// The resumable upload of recordings over kDirectUploadLimit (chunked_upload.hpp): answers the
// job id. The FLAC file is removed once it is open; pauses between attempts go through
// env.pause.
std::expected<std::string, ServerFailure> upload_audio_chunks(const ChunkedUpload& upload,
                                                              const ServiceAccess& access,
                                                              const ServerCallEnv& env);

// Keeps the computer awake until the guard is destroyed. The label is not used.
platform::KeepAwakeGuard start_keep_awake(std::string_view label);

// "upload-progress" {meetingId, sent, total}: goes to the sink the shell sets at setup; dropped
// while none is set.
using UploadProgressSink = std::function<void(const std::optional<std::string>& meeting_id,
                                              std::uint64_t sent, std::uint64_t total)>;
void set_upload_progress_sink(UploadProgressSink sink);
void report_upload_progress(const std::optional<std::string>& meeting_id, std::uint64_t sent,
                            std::uint64_t total);

// ---- the calls ----------------------------------------------------------------------------------

// Blocks until the service answers, fails or the poll deadline passes: run it where long waits
// belong (the dispatcher's blocking pool).
ServerOutcome process_on_server(const ProcessRequest& request,
                                const ServerCallEnv& env = ServerCallEnv::system());

// Polls /result for the job until a result, a failure or the deadline.
ServerOutcome poll_for_result(const ServiceAccess& access, const std::string& call_id,
                              const ServerCallEnv& env);

// GET /health without the token within 5 s: true only for a 2xx answer. Never fails.
bool check_processing_online();

} // namespace tesmera::processing
