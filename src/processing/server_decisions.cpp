// The pure rules of the processing-service client: statuses, sizes, silence, payloads, the
// form and the result.
#include <algorithm>

#include "platform/diagnostics.hpp"
#include "processing/server_client.hpp"

namespace tesmera::processing {

// Redirects count as transient together with server errors: 302, 503, 408 and 429 give true, while
// 200 and 404 give false.
bool is_transient_status(int status) {
  return (status >= 300 && status <= 399) || (status >= 500 && status <= 599) || status == 408 ||
         status == 429;
}

// An unknown size takes the same route as one over the limit. Both comparisons are strict, so a
// file of exactly kDirectUploadLimit bytes still goes Direct.
UploadRoute upload_route(std::optional<std::uint64_t> flac_size) {
  if (!flac_size || *flac_size > kFlacSizeLimit)
    return UploadRoute::TooLong;
  return *flac_size > kDirectUploadLimit ? UploadRoute::Chunked : UploadRoute::Direct;
}

// Both levels must be under their thresholds, so a quiet recording with one loud peak is not
// silent. A NaN level makes its comparison false and therefore also counts as not silent.
bool is_silent(double peak_db, double rms_db) {
  return peak_db < kSilentPeakDb && rms_db < kSilentRmsDb;
}

bool contains_lost_input_marker(std::string_view text) {
  std::string lowered(text);
  // Only ASCII capitals are folded, whatever the locale, so the bytes of multi-byte characters
  // stay as they are.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return lowered.find("lost track of input") != std::string::npos;
}

// result_target appends the id to a query string without escaping it, so the accepted characters
// are just those that stand for themselves in a URL. An empty id is refused.
bool is_safe_call_id(std::string_view id) {
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  });
}

std::chrono::seconds poll_pause(std::chrono::steady_clock::duration since_start) {
  return since_start >= kLongPollPauseFrom ? kLongPollPause : kShortPollPause;
}

namespace {

std::optional<std::string> compact_json(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  // Parsing and writing again drops the file's whitespace, so the callers measure their size limit
  // on the bytes that would really be sent.
  auto value = json::parse(*text);
  if (!value)
    return std::nullopt;
  return json::write(*value, json::Style::Compact);
}

} // namespace

std::string speaker_profiles_payload(const std::optional<std::string>& file_text) {
  std::string payload = compact_json(file_text).value_or("{}");
  if (payload.size() > kPayloadLimit) {
    platform::diagnostic_line(
        "speaker-profiles",
        std::to_string(payload.size() / 1024) +
            "KB > 900KB: 声紋照合を今回は見送ります (プロファイルが大きすぎます)");
    // The replacement is an empty object, not an empty text, so process_async_form still sends the
    // field.
    return "{}";
  }
  return payload;
}

// Absent, unparsable and oversized dictionaries all become an empty text, which makes
// process_async_form leave the field out.
std::string dictionary_payload(const std::optional<std::string>& file_text) {
  std::string payload = compact_json(file_text).value_or("");
  return payload.size() > kPayloadLimit ? std::string() : payload;
}

platform::MultipartBody process_async_form(const ProcessRequest& request, std::string flac,
                                           const std::string& profiles,
                                           const std::string& dictionary) {
  platform::MultipartBody form;
  auto text = [&](std::string name, std::string value) {
    form.parts.push_back({std::move(name), std::move(value), std::nullopt, std::nullopt});
  };
  form.parts.push_back({"file", std::move(flac), "audio.flac", "audio/flac"});
  text("skip_summary", request.skip_summary ? "true" : "false");
  // Zero stands for an unknown number of speakers and is not sent.
  if (request.num_speakers != 0)
    text("num_speakers", std::to_string(request.num_speakers));
  if (!profiles.empty())
    text("speaker_profiles", profiles);
  if (!dictionary.empty())
    text("dictionary", dictionary);
  if (request.alt_diarize)
    text("alt_diarize", "true");
  if (request.audio_layout)
    text("audio_layout", *request.audio_layout);
  // A cache without alt_diarize is ignored.
  if (request.alt_diarize && request.asr_cache)
    form.parts.push_back({"asr_cache", *request.asr_cache, "asr_cache.b64", "text/plain"});
  return form;
}

ServerProcessingResult read_server_result(const json::Value& body) {
  ServerProcessingResult r;
  if (!body.is_object())
    return r;
  // A member of the wrong type is treated like a missing one. Transcript and summary then become
  // empty texts, while the other members stay unset, so callers can tell absent from empty.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string())
      return std::nullopt;
    return it->get<std::string>();
  };
  r.transcript = text("transcript").value_or("");
  r.summary = text("summary").value_or("");
  r.embeddings = text("embeddings");
  r.suggestions = text("suggestions");
  r.speaker_samples = text("speaker_samples");
  r.line_times = text("line_times");
  r.asr_cache = text("asr_cache");
  return r;
}

std::string result_target(std::string_view call_id, bool want_asr_cache) {
  std::string target = "/result?call_id=";
  target += call_id;
  if (want_asr_cache)
    target += "&want_asr_cache=1";
  return target;
}

} // namespace tesmera::processing
