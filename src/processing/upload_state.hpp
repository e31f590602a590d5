// upload_state.json: one small record per recording whose chunked upload has begun, so that a
// later attempt (after a failure, a deferral or a restart) goes on under the same upload id.
// The file is a compact JSON object keyed by the recording's path; every record is written
// with its keys in byte order. Nothing here reports a failure: an unreadable or unwritable
// file only means that the next upload starts from the beginning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/watcher_records.hpp"
#include "json/json.hpp"

namespace tesmera::processing {

// A record is used while it is at most this many seconds old (one second short of 40 hours).
inline constexpr std::int64_t kUploadRecordMaxAge = 143'999;

// "u<digits>-<digits>": the only upload ids a record may carry (they go into a query).
bool is_upload_id(std::string_view id);

// The whole map; an empty object when the file is missing, unreadable, not JSON or not an
// object.
json::Value load_upload_state();

// The current record of the recording: none when absent, not a record, of a foreign id form,
// with a negative creation time, or older than kUploadRecordMaxAge at `now` (Unix seconds).
std::optional<storage::UploadResume> find_upload_resume(std::string_view audio_path,
                                                        std::uint64_t now);

// Drops every entry whose created_at is not a non-negative integer or is too old at `now`.
void keep_recent_upload_entries(json::Value& state, std::uint64_t now);

// Stores the record under the path (after keep_recent_upload_entries).
void save_upload_resume(std::string_view audio_path, const storage::UploadResume& record,
                        std::uint64_t now);

// Removes the path's record; the file is not written when the path has none.
void clear_upload_resume(std::string_view audio_path);

} // namespace tesmera::processing
