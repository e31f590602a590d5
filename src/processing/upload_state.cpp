/*
 * Stores, finds, prunes and clears resume records in one JSON object keyed by audio path. A lookup
 * parses the file afresh and hands out a record only after its id form and its age pass. Saving
 * and clearing take the same mutex, load the whole map, change it in memory and write it back, so
 * no state is cached between calls. Saving also throws out expired entries, so old recordings do
 * not pile up in the file.
 */
#include "processing/upload_state.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::processing {
namespace {

// Every read-change-write of the file holds this, so two uploads saving at the same moment
// both keep their records. Reading alone needs no lock: the file is always replaced whole.
std::mutex& state_write_mutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path upload_state_path() {
  return storage::data_dir() / "upload_state.json";
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// now minus created_at, signed, as the stored value allows.
bool is_current(std::int64_t created_at, std::uint64_t now) {
  // Capping now at the largest signed value keeps the cast non-negative, and with created_at
  // tested first the subtraction cannot overflow. A created_at later than now gives a negative age
  // and counts as current; an age of 143999 passes, 144000 does not.
  const auto now_signed = static_cast<std::int64_t>(
      std::min<std::uint64_t>(now, static_cast<std::uint64_t>(INT64_MAX)));
  return created_at >= 0 && now_signed - created_at <= kUploadRecordMaxAge;
}

void write_state(const json::Value& state) {
  (void)storage::write_file_atomic(upload_state_path(), json::write(state, json::Style::Compact));
}

} // namespace

bool is_upload_id(std::string_view id) {
  if (!id.starts_with('u'))
    return false;
  // For "u12-5" the dash is at 3 and the parts are "12" and "5". "u-5" fails on its empty first
  // part, and "u1-2-3" fails because everything after the first dash must be digits.
  const auto dash = id.find('-');
  return dash != std::string_view::npos && is_digits(id.substr(1, dash - 1)) &&
         is_digits(id.substr(dash + 1));
}

json::Value load_upload_state() {
  auto text = storage::read_text_file_if_present(upload_state_path());
  if (text && *text) {
    auto value = json::parse(**text);
    if (value && value->is_object())
      return std::move(*value);
  }
  return json::Value::object();
}

std::optional<storage::UploadResume> find_upload_resume(std::string_view audio_path,
                                                        std::uint64_t now) {
  const json::Value state = load_upload_state();
  const auto it = state.find(std::string(audio_path));
  if (it == state.end())
    return std::nullopt;
  auto record = json::read_value<storage::UploadResume>(*it);
  if (!record || !is_upload_id(record->upload_id) || !is_current(record->created_at, now))
    return std::nullopt;
  return std::move(*record);
}

void keep_recent_upload_entries(json::Value& state, std::uint64_t now) {
  for (auto it = state.begin(); it != state.end();) {
    bool keep = false;
    if (it->is_object()) {
      const auto created = it->find("created_at");
      // An unsigned value above the signed range reads as negative, as stored times do.
      if (created != it->end() && created->is_number_integer())
        keep = is_current(created->is_number_unsigned()
                              ? static_cast<std::int64_t>(created->get<std::uint64_t>())
                              : created->get<std::int64_t>(),
                          now);
    }
    // erase returns the iterator after the removed entry, so the walk never steps from an invalid
    // one.
    it = keep ? std::next(it) : state.erase(it);
  }
}

void save_upload_resume(std::string_view audio_path, const storage::UploadResume& record,
                        std::uint64_t now) {
  std::lock_guard lock(state_write_mutex());
  json::Value state = load_upload_state();
  keep_recent_upload_entries(state, now);
  state[std::string(audio_path)] = storage::serialize_upload_resume(record);
  write_state(state);
}

void clear_upload_resume(std::string_view audio_path) {
  std::lock_guard lock(state_write_mutex());
  json::Value state = load_upload_state();
  if (state.erase(std::string(audio_path)) > 0)
    write_state(state);
}

} // namespace tesmera::processing
