// The correction dictionary (dictionary.json) and the per-account records of keys deleted on
// this computer (dictionary_deletions.json), with the lock that serialises their changes.
//
// Every change of either file runs its whole read-change-write under the dictionary lock;
// readers take no lock and rely on atomic replacement of the files.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/dictionary_records.hpp"

namespace tesmera::speakers {

using storage::DictionaryData;
using storage::DictKeys;

// Deleted keys per account uid, as stored in dictionary_deletions.json.
using DictionaryDeletions = std::map<std::string, DictKeys>;

// Longest a deletion list gets; the oldest entries go first.
inline constexpr std::size_t kMaxDeletionKeys = 5000;

// data_dir()/dictionary_deletions.json, in installed and development builds alike.
std::filesystem::path dictionary_deletions_path();

// Held for the whole of every change of the two files. The guard releases it on every path,
// failures and exceptions included, so a failed command never blocks the next one.
[[nodiscard]] std::unique_lock<std::mutex> lock_dictionary();

// The dictionary at dictionary_path(); empty when nothing is there. An unreadable or
// unparsable file fails with "データの読み込みに失敗しました。" and is left where it is.
std::expected<DictionaryData, std::string> load_dictionary();
// Replaces the file atomically; fails with "データの保存に失敗しました。".
std::expected<void, std::string> write_dictionary(const DictionaryData& dictionary);

// Commands.
std::expected<void, std::string> save_dictionary(const DictionaryData& dictionary);
std::expected<DictionaryData, std::string> update_dictionary(const std::string& wrong,
                                                             const std::string& correct);
std::expected<DictionaryData, std::string> update_dictionary_term(const std::string& wrong,
                                                                  const std::string& correct);
std::expected<void, std::string>
save_dictionary_with_deletions(const DictionaryData& dictionary, const std::string& uid,
                               const std::vector<std::string>& people,
                               const std::vector<std::string>& terms);
DictKeys load_dictionary_deletions(const std::string& uid);
std::expected<void, std::string> clear_dictionary_deletions(const std::string& uid,
                                                            const std::vector<std::string>& people,
                                                            const std::vector<std::string>& terms);
std::expected<void, std::string> record_dictionary_deletions(const std::string& uid,
                                                             const std::vector<std::string>& people,
                                                             const std::vector<std::string>& terms);
bool dictionary_file_exists();

// Start-up step: removes speaker labels ("SPEAKER_00"...) from `people`, which older versions
// stored when a speaker was renamed before it had a name. Swallows every failure and leaves
// a file it cannot parse as it is.
void migrate_dictionary();

// Appends the keys not yet in the list, in order, skipping empty ones; then keeps only the
// newest kMaxDeletionKeys. Keys are compared byte for byte, untrimmed.
void merge_deletion_keys(std::vector<std::string>& list, const std::vector<std::string>& keys);

// True for "SPEAKER_" followed by one or more ASCII digits, white space around allowed.
bool is_speaker_label(std::string_view text);

} // namespace tesmera::speakers
