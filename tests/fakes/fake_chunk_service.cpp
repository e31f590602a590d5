/*
 * Answers POSTs on three upload routes out of an in-memory map of uploads, working on recorded
 * requests alone without a socket of its own. The two upload routes take their parameters from the
 * query and fill an upload's entry, creating it on first use; /process_uploaded takes them from
 * the form body and only checks that entry. Uploads and faults are shared with the setup and
 * inspection methods, so one mutex covers them.
 */
#include "fake_chunk_service.hpp"

#include <httplib.h>

namespace tesmera::fakes {
namespace {

// The query's parameters, decoded.
httplib::Params query_of(const std::string& target) {
  httplib::Params params;
  const auto q = target.find('?');
  if (q != std::string::npos)
    httplib::detail::parse_query_text(target.substr(q + 1), params);
  return params;
}

std::optional<std::string> param(const httplib::Params& params, const std::string& name) {
  const auto it = params.find(name);
  return it == params.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::uint64_t> number(const std::optional<std::string>& text) {
  // Nineteen digits stay below 10^19 and so fit 64 bits, which keeps stoull from throwing. The
  // digits-only test matters too: stoull would skip leading spaces and wrap "-1" to a huge value.
  if (!text || text->empty() || text->size() > 19 ||
      text->find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(*text);
}

ScriptedAnswer json_answer(int status, const std::string& body) {
  return {status, {{"Content-Type", "application/json"}}, body};
}

} // namespace

FakeChunkService::FakeChunkService(bool keep_bytes, std::string call_id)
    : keep_bytes_(keep_bytes), call_id_(std::move(call_id)) {}

std::optional<ScriptedAnswer> FakeChunkService::answer(const RecordedRequest& r) {
  if (r.method != "POST")
    return std::nullopt;
  std::lock_guard lock(mutex_);
  if (r.path == "/upload_chunk") {
    const auto params = query_of(r.target);
    const auto id = param(params, "upload_id");
    const auto idx = number(param(params, "idx"));
    if (!id || id->empty() || !idx || *idx > UINT32_MAX)
      return json_answer(400, R"({"error":"upload_id and idx required"})");
    const auto index = static_cast<std::uint32_t>(*idx);
    // Checked before anything is stored, so a faulted chunk stays missing until it is sent again
    // after the fault is cleared. Faults go by index alone and hit every upload.
    if (auto f = faults_.find(index); f != faults_.end())
      return f->second;
    Upload& u = uploads_[*id];
    // Sizes are recorded even when bytes are not, so completeness checks and counts rest on this
    // map. Sending an index again replaces the earlier entry.
    u.sizes[index] = r.body.size();
    u.chunks[index] = keep_bytes_ ? r.body : std::string();
    return json_answer(200, R"({"ok":true})");
  }
  if (r.path == "/upload_asr_cache") {
    const auto id = param(query_of(r.target), "upload_id");
    if (!id)
      return json_answer(400, R"({"error":"upload_id required"})");
    uploads_[*id].asr_cache = r.body;
    return json_answer(200, R"({"ok":true})");
  }
  if (r.path == "/process_uploaded") {
    httplib::Params form;
    httplib::detail::parse_query_text(r.body, form);
    const auto id = param(form, "upload_id");
    const auto total = number(param(form, "total_chunks"));
    if (!id || !total)
      return json_answer(400, R"({"error":"upload_id and total_chunks required"})");
    // With chunks 0, 1 and 3 stored and a total of 4, the loop stops at 2 and the answer is 409
    // with "(2/4)". An unknown upload stays at 0.
    std::uint64_t first_missing = 0;
    if (auto it = uploads_.find(*id); it != uploads_.end())
      while (first_missing < *total && it->second.sizes.contains(first_missing))
        ++first_missing;
    if (first_missing < *total)
      return json_answer(409, "{\"error\":\"chunks incomplete (" + std::to_string(first_missing) +
                                  "/" + std::to_string(*total) + ")\"}");
    return json_answer(200, R"({"call_id":")" + call_id_ + R"("})");
  }
  return std::nullopt;
}

void FakeChunkService::fault(std::uint32_t index, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  faults_[index] = std::move(answer);
}

void FakeChunkService::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::string FakeChunkService::assembled(const std::string& upload_id) const {
  std::lock_guard lock(mutex_);
  std::string out;
  // Looked up with find, since operator[] would create an upload just by asking and cannot be used
  // in a const method.
  if (auto it = uploads_.find(upload_id); it != uploads_.end())
    for (const auto& [i, bytes] : it->second.chunks)
      out += bytes;
  return out;
}

std::size_t FakeChunkService::chunk_count(const std::string& upload_id) const {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(upload_id);
  // Counts distinct indexes, so a chunk sent twice counts once.
  return it == uploads_.end() ? 0 : it->second.sizes.size();
}

std::optional<std::string> FakeChunkService::asr_cache(const std::string& upload_id) const {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(upload_id);
  // nullopt covers both an unknown upload and one without a cache; a cache sent with an empty body
  // gives an empty string.
  return it == uploads_.end() ? std::nullopt : it->second.asr_cache;
}

} // namespace tesmera::fakes
