// The processing service's chunked-upload routes, answered the way the service answers them.
// Install it in a FakeHttpsServer's fallback:
//   POST /upload_chunk?upload_id=<id>&idx=<i>  stores the body as chunk i of the upload; 200
//   POST /upload_asr_cache?upload_id=<id>       keeps the body as the upload's ASR cache; 200
//   POST /process_uploaded (form upload_id, total_chunks, ...)
//        409 {"error":"chunks incomplete (a/n)"} when chunk a is the first one missing, else
//        200 {"call_id": call_id}
// A fault replaces the answer to every request for one chunk index (a dropped connection, a
// status), until cleared.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fake_https_server.hpp"

namespace tesmera::fakes {

class FakeChunkService {
public:
  // keep_bytes false: only the sizes of chunks are kept (for benchmarks).
  explicit FakeChunkService(bool keep_bytes = true, std::string call_id = "job-chunked");

  // The answer for one of the three routes; nullopt for any other path.
  std::optional<ScriptedAnswer> answer(const RecordedRequest& request);

  void fault(std::uint32_t index, ScriptedAnswer answer);
  void clear_faults();

  // The chunks of an upload joined in index order (kept bytes only).
  std::string assembled(const std::string& upload_id) const;
  std::size_t chunk_count(const std::string& upload_id) const;
  std::optional<std::string> asr_cache(const std::string& upload_id) const;

private:
  struct Upload {
    std::map<std::uint32_t, std::string> chunks; // empty strings when bytes are not kept
    std::map<std::uint32_t, std::size_t> sizes;
    std::optional<std::string> asr_cache;
  };
  mutable std::mutex mutex_;
  bool keep_bytes_;
  std::string call_id_;
  std::map<std::string, Upload> uploads_;
  std::map<std::uint32_t, ScriptedAnswer> faults_;
};

} // namespace tesmera::fakes
