// The backend's AI endpoints: a title for finished minutes, the speakers of a transcript, a
// cleaned-up transcript, and (summarize.hpp) the minutes themselves. Every request goes to the
// configured backend address (an https origin; anything else is never contacted) with the
// application token in X-App-Token and a JSON body, on a new client per call.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/http_client.hpp"
#include "processing/server_client.hpp"

namespace tesmera::processing {

using namespace std::chrono_literals;

inline constexpr std::string_view kSummarizePath = "/api/summarize";
inline constexpr std::string_view kMeetingTitlePath = "/api/meeting-title";
inline constexpr std::string_view kIdentifySpeakersPath = "/api/identify-speakers";
inline constexpr std::string_view kRefineTranscriptPath = "/api/refine-transcript";

inline constexpr std::size_t kMaxTitleChars = 40; // code points

inline constexpr std::string_view kRefineClientFailedText =
    "HTTPクライアントの初期化に失敗しました。";
inline constexpr std::string_view kRefineSendFailedText =
    "文字起こし後処理のリクエストに失敗しました。";
inline constexpr std::string_view kRefineStatusFailedText = "文字起こし後処理に失敗しました。";
inline constexpr std::string_view kRefineParseFailedText =
    "文字起こし後処理のレスポンス解析に失敗しました。";

// What the backend calls use of the world: the clock that names summary files and the time-out
// of each call (the whole exchange, the answer body included). Tests shorten the time-outs.
struct BackendEnv {
  const platform::Clock* clock = &platform::system_clock();
  std::chrono::milliseconds summarize_timeout = 300s;
  std::chrono::milliseconds title_timeout = 40s;
  // A stalled backend must not hold a worker for ever: as long as a refinement may take.
  std::chrono::milliseconds identify_timeout = 120s;
  std::chrono::milliseconds refine_timeout = 120s;
};

// The backend address and token from the configuration. An address that is not an https
// origin is reported on standard error and refused, so it is never contacted.
std::expected<ServiceAccess, std::string> backend_access();

// A client for one backend call and where it goes; the failure text when either cannot be had.
struct BackendClient {
  platform::HttpClient client;
  ServiceAccess access;

  // POSTs the JSON text to the backend address + path with the token. With
  // `explicit_content_type` the Content-Type header is set before the token rather than by
  // the body.
  std::expected<platform::HttpResponse, std::string>
  post_json(std::string_view path, std::string json_text, bool explicit_content_type) const;
};
std::expected<BackendClient, std::string> backend_client(std::chrono::milliseconds timeout);

// The title check: trimmed of Unicode white space, it must be non-empty, hold no line feed,
// have at most kMaxTitleChars code points, and its full Unicode upper-case form must not
// contain "SPEAKER". Answers the trimmed title, or nullopt when refused.
std::optional<std::string> accept_generated_title(std::string_view title);

// Command generate_meeting_title: a short title for the minutes, or nullopt (the page keeps its
// title) when titles are switched off in the settings, the summary is blank, or anything goes
// wrong. Never fails.
std::optional<std::string> generate_meeting_title(const std::string& summary,
                                                  const BackendEnv& env = {});

// Command identify_speakers: the backend's object of texts for the transcript; every failure
// is the empty text.
std::expected<std::map<std::string, std::string>, std::string>
identify_speakers(const std::string& transcript, const BackendEnv& env = {});

// Command refine_transcript: the refined transcript, or one of the kRefine*Text failures.
std::expected<std::string, std::string> refine_transcript(const std::string& transcript,
                                                          const BackendEnv& env = {});

} // namespace tesmera::processing
