// The resumable chunked upload of recordings over kDirectUploadLimit: the file goes to the
// service in 4 MiB chunks, each with its own retries, and the service is then asked to process
// the assembled upload. upload_state.json remembers the upload id per recording, so the next
// attempt asks the service how far it got and goes on from there.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/http_client.hpp"
#include "processing/server_client.hpp"

namespace tesmera::processing {

inline constexpr std::uint64_t kChunkSize = 4'194'304;
inline constexpr std::size_t kFingerprintBlock = 1'048'576;
inline constexpr int kChunkAttempts = 5;
inline constexpr std::chrono::seconds kChunkClientTimeout = 300s;
inline constexpr std::size_t kUploadErrorChars = 160; // `err` of upload_failed

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Chunks of a file of `size` bytes: the last one may be shorter.
std::uint32_t chunk_count(std::uint64_t size);

// The file's fingerprint read from the descriptor's current position to its end: each 1 MiB
// block gets its own 64-bit FNV-1a hash, folded into the running value as
// (value xor block hash) * prime. Written as 16 lower-case hex digits.
std::expected<std::string, std::error_code> file_fingerprint(int fd);

// "u<Unix time in ns>-<process id>".
std::string new_upload_id(const platform::Clock& clock);

// "/upload_chunk?upload_id=<id>&idx=<index>", both put in as they are.
std::string upload_chunk_target(std::string_view upload_id, std::uint32_t index);

// The first chunk the service lacks, read from a 409 body: the first "(a/b)" with digits; a
// that is no unsigned 32-bit number or is not below `total_chunks` gives 0. b is not read.
std::uint32_t resume_index_from_conflict(std::string_view body, std::uint32_t total_chunks);

// The form of /process_uploaded, fields in the service's order.
platform::FormBody process_uploaded_form(const ChunkedUpload& upload, std::string_view upload_id,
                                         std::uint32_t total_chunks);

struct ProcessUploadedOutcome {
  enum class Kind { Job, Incomplete, Failed };
  Kind kind = Kind::Failed;
  std::string call_id;         // Job
  std::uint32_t resume_at = 0; // Incomplete: the first chunk the service lacks
  ServerFailure failure;       // Failed
};

// Hands over the ASR cache when one goes with alt_diarize (its answer is ignored), then asks
// the service to process the upload.
ProcessUploadedOutcome post_process_uploaded(const platform::HttpClient& client,
                                             const ServiceAccess& access,
                                             std::string_view upload_id, std::uint32_t total_chunks,
                                             const ChunkedUpload& upload);

} // namespace tesmera::processing
