/*
 * Turns a summary or transcript into backend requests and checks what comes back. Each of the
 * three calls builds its client with backend_client, which settles address and token first, sends
 * through post_json, and looks at the body only after a 2xx status. They differ in how failure is
 * told: the title call answers nullopt, the speaker call an empty text, and the refinement call a
 * text for the step that failed. A title must also pass accept_generated_title before it is
 * returned.
 */
#include "processing/backend_calls.hpp"

#include <memory>

#include <unicode/ucasemap.h>

#include "config/service_config.hpp"
#include "platform/utf8.hpp"
#include "storage/settings.hpp"
#include "storage/watcher_records.hpp"
#include "json/json.hpp"

namespace tesmera::processing {
namespace {

bool is_success(int status) {
  return status >= 200 && status <= 299;
}

// The full Unicode upper-case form (one character may become several: "ß" gives "SS"), by
// the root locale's rules; nullopt when ICU cannot map the text.
std::optional<std::string> full_upper_case(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status))
    return std::nullopt;
  // A first guess, 46 bytes for a 10-byte text; the loop corrects it if it is too small.
  std::string out(text.size() * 3 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls do nothing when status already holds an error, so the overflow must be cleared
    // before the second try.
    status = U_ZERO_ERROR;
    const int32_t length =
        ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
    // On overflow ICU still answers the full length, so the second try has the room it needs.
    // Without space for a closing NUL it only sets a warning, which U_FAILURE does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status))
      return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

} // namespace

std::expected<ServiceAccess, std::string> backend_access() {
  return checked_service_access("backend", config::Setting::BackendUrl, "backend address");
}

std::expected<BackendClient, std::string> backend_client(std::chrono::milliseconds timeout) {
  auto access = backend_access();
  // A refused address ends here, before any client is made.
  if (!access)
    return std::unexpected(access.error());
  auto client = platform::HttpClient::create({timeout, platform::RedirectPolicy::SameOrigin,
                                              config::service_setting(config::Setting::CaFile)});
  if (!client)
    return std::unexpected(client.error());
  return BackendClient{std::move(*client), std::move(*access)};
}

std::expected<platform::HttpResponse, std::string>
BackendClient::post_json(std::string_view path, std::string json_text,
                         bool explicit_content_type) const {
  platform::HttpRequest request{
      "POST", access.base_url + std::string(path), {}, platform::JsonBody{std::move(json_text)}};
  if (explicit_content_type)
    request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("X-App-Token", access.app_token);
  return client.send(request);
}

std::optional<std::string> accept_generated_title(std::string_view title) {
  const std::string_view trimmed = platform::trim_unicode_space(title);
  // Trimming first means a line feed at the end is dropped while one inside refuses the title.
  // Exactly kMaxTitleChars code points still pass.
  if (trimmed.empty() || trimmed.find('\n') != std::string_view::npos ||
      platform::code_point_count(trimmed) > kMaxTitleChars)
    return std::nullopt;
  // Upper-casing makes the search blind to case, so Speaker 1 becomes SPEAKER 1 and is refused. A
  // title ICU cannot map is refused too.
  const auto upper = full_upper_case(trimmed);
  if (!upper || upper->find("SPEAKER") != std::string::npos)
    return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> generate_meeting_title(const std::string& summary,
                                                  const BackendEnv& env) {
  // Unreadable settings do not switch titles off: only an explicit false does.
  if (const auto settings = storage::load_settings(); settings && settings->auto_title == false)
    return std::nullopt;
  const std::string_view trimmed = platform::trim_unicode_space(summary);
  // A blank summary ends here, so no request is sent for it.
  if (trimmed.empty())
    return std::nullopt;
  const auto backend = backend_client(env.title_timeout);
  if (!backend)
    return std::nullopt;
  const auto answer = backend->post_json(
      kMeetingTitlePath,
      json::write(json::Value{{"summary", std::string(trimmed)}}, json::Style::Compact), false);
  if (!answer || !is_success(answer->status))
    return std::nullopt;
  const auto body = json::parse(answer->body);
  if (!body || !body->is_object())
    return std::nullopt;
  const auto title = body->find("title");
  // The end test must come before is_string, since a missing title leaves nothing to look at.
  if (title == body->end() || !title->is_string())
    return std::nullopt;
  return accept_generated_title(title->get_ref<const std::string&>());
}

std::expected<std::map<std::string, std::string>, std::string>
identify_speakers(const std::string& transcript, const BackendEnv& env) {
  const auto failed = std::unexpected(std::string());
  const auto backend = backend_client(env.identify_timeout);
  if (!backend)
    return failed;
  const auto answer = backend->post_json(
      kIdentifySpeakersPath,
      json::write(json::Value{{"transcript", transcript}}, json::Style::Compact), true);
  if (!answer || !is_success(answer->status))
    return failed;
  // The body must read as a whole into texts by name; when json::read refuses it, no partial map
  // is returned.
  auto speakers = json::read<std::map<std::string, std::string>>(answer->body);
  if (!speakers)
    return failed;
  return std::move(*speakers);
}

std::expected<std::string, std::string> refine_transcript(const std::string& transcript,
                                                          const BackendEnv& env) {
  const auto backend = backend_client(env.refine_timeout);
  if (!backend)
    return std::unexpected(std::string(kRefineClientFailedText));
  const auto answer = backend->post_json(
      kRefineTranscriptPath,
      json::write(json::Value{{"transcript", transcript}}, json::Style::Compact), true);
  if (!answer)
    return std::unexpected(std::string(kRefineSendFailedText));
  // A 500 answer ends here with its own text, and the body is not parsed.
  if (!is_success(answer->status))
    return std::unexpected(std::string(kRefineStatusFailedText));
  auto refined = storage::parse_refine_response(answer->body);
  if (!refined)
    return std::unexpected(std::string(kRefineParseFailedText));
  return std::move(refined->refined);
}

} // namespace tesmera::processing
