#include "speakers/dictionary.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "platform/utf8.hpp"
#include "speakers/dictionary_path.hpp"
#include "speakers/dictionary_term_check.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::speakers {
namespace {

namespace fs = std::filesystem;

std::mutex g_dictionary_mutex;

std::unexpected<std::string> load_failed() {
  return std::unexpected(std::string(storage::kLoadFailedText));
}

std::unexpected<std::string> save_failed() {
  return std::unexpected(std::string(storage::kSaveFailedText));
}

// The deletions file as one change found it. Missing, unreadable and unparsable files all
// count as no records; what was there is kept so that a failed change can put it back and an
// unparsable file is moved aside before it is replaced.
struct DeletionsFile {
  DictionaryDeletions accounts;
  std::optional<std::string> bytes; // nullopt: no file
  bool readable = true;
  bool unparsable = false;
  storage::FileIdentity identity; // of the unparsable file, which alone may be moved aside
};

DeletionsFile load_deletions_map() {
  DeletionsFile file;
  auto bytes = storage::read_file_if_present(dictionary_deletions_path(), &file.identity);
  if (!bytes) {
    file.readable = false;
    return file;
  }
  file.bytes = std::move(*bytes);
  if (!file.bytes)
    return file;
  // The reader refuses bytes that are not UTF-8, so text and shape are checked in one go.
  auto parsed = json::read<DictionaryDeletions>(*file.bytes);
  if (!parsed) {
    file.unparsable = true;
    return file;
  }
  file.accounts = std::move(*parsed);
  return file;
}

std::expected<void, std::string> write_deletions(DeletionsFile& file) {
  const fs::path path = dictionary_deletions_path();
  if (file.unparsable) {
    // Replaced records the user never saw would be lost unseen: keep them beside the file.
    // A file that cannot be moved, or that is no longer the one read, is not written over.
    if (storage::quarantine_corrupt_file(path, file.identity).outcome !=
        storage::QuarantineOutcome::Moved)
      return save_failed();
    file.unparsable = false;
  }
  if (!storage::write_file_atomic(path, json::write_as(file.accounts, json::Style::Pretty)))
    return save_failed();
  return {};
}

// Puts the deletions file back as `before` found it: its earlier bytes, or no file.
void restore_deletions(const DeletionsFile& before) {
  if (!before.readable)
    return; // nothing known to restore
  const fs::path path = dictionary_deletions_path();
  if (before.bytes) {
    (void)storage::write_file_atomic(path, *before.bytes);
  } else {
    std::error_code ec;
    fs::remove(path, ec);
  }
}

void drop_empty_deletion_entries(DictionaryDeletions& accounts) {
  std::erase_if(accounts, [](const auto& entry) {
    return entry.second.people.empty() && entry.second.terms.empty();
  });
}

// Removes from `list` every entry found in `keys`; answers whether the list got shorter.
bool remove_keys(std::vector<std::string>& list, const std::set<std::string>& keys) {
  if (keys.empty())
    return false;
  return std::erase_if(list, [&](const std::string& k) { return keys.contains(k); }) > 0;
}

std::set<std::string> keys_missing_from(const std::map<std::string, std::string>& now,
                                        const std::map<std::string, std::string>& before) {
  std::set<std::string> keys;
  for (const auto& [key, value] : now)
    if (!before.contains(key))
      keys.insert(key);
  return keys;
}

// A key written back into the dictionary is no longer deleted on any account. Failures are
// swallowed: the dictionary itself is already written.
void remove_new_keys_from_deletions(const DictionaryData& previous, const DictionaryData& now) {
  const auto new_people = keys_missing_from(now.people, previous.people);
  const auto new_terms = keys_missing_from(now.terms, previous.terms);
  if (new_people.empty() && new_terms.empty())
    return;
  DeletionsFile file = load_deletions_map();
  bool shortened = false;
  for (auto& [uid, keys] : file.accounts) {
    shortened |= remove_keys(keys.people, new_people);
    shortened |= remove_keys(keys.terms, new_terms);
  }
  if (!shortened)
    return;
  drop_empty_deletion_entries(file.accounts);
  (void)write_deletions(file);
}

enum class Part { People, Terms };

std::expected<DictionaryData, std::string> set_entry(Part part, const std::string& wrong,
                                                     const std::string& correct) {
  auto lock = lock_dictionary();
  auto current = load_dictionary();
  if (!current)
    return current;
  const DictionaryData previous = *current;
  if (part == Part::Terms)
    current->terms[wrong] = correct;
  else if (!is_speaker_label(wrong))
    current->people[wrong] = correct;
  // A speaker label changes nothing, yet the file is still rewritten and answered whole.
  if (auto written = write_dictionary(*current); !written)
    return std::unexpected(std::move(written.error()));
  remove_new_keys_from_deletions(previous, *current);
  return current;
}

} // namespace

fs::path dictionary_deletions_path() {
  return storage::data_dir() / "dictionary_deletions.json";
}

std::unique_lock<std::mutex> lock_dictionary() {
  return std::unique_lock<std::mutex>(g_dictionary_mutex);
}

std::expected<DictionaryData, std::string> load_dictionary() {
  auto bytes = storage::read_text_file_if_present(dictionary_path());
  if (!bytes)
    return load_failed();
  if (!*bytes)
    return DictionaryData{};
  auto parsed = storage::parse_dictionary(**bytes);
  if (!parsed)
    return load_failed(); // left in place: the user repairs or removes it
  return std::move(*parsed);
}

std::expected<void, std::string> write_dictionary(const DictionaryData& dictionary) {
  if (!storage::write_file_atomic(dictionary_path(), storage::dictionary_to_json(dictionary)))
    return save_failed();
  return {};
}

std::expected<void, std::string> save_dictionary(const DictionaryData& dictionary) {
  auto lock = lock_dictionary();
  return write_dictionary(dictionary);
}

std::expected<DictionaryData, std::string> update_dictionary(const std::string& wrong,
                                                             const std::string& correct) {
  return set_entry(Part::People, wrong, correct);
}

std::expected<DictionaryData, std::string> update_dictionary_term(const std::string& wrong,
                                                                  const std::string& correct) {
  if (auto reason = check_dictionary_term(wrong, correct))
    return std::unexpected(std::move(*reason));
  return set_entry(Part::Terms, wrong, correct);
}

std::expected<void, std::string>
save_dictionary_with_deletions(const DictionaryData& dictionary, const std::string& uid,
                               const std::vector<std::string>& people,
                               const std::vector<std::string>& terms) {
  auto lock = lock_dictionary();
  // The records go first, so that a crash between the two writes never loses the record of
  // a real deletion.
  std::optional<DeletionsFile> before;
  if (!uid.empty() && (!people.empty() || !terms.empty())) {
    DeletionsFile file = load_deletions_map();
    before = file;
    DictKeys& entry = file.accounts[uid];
    merge_deletion_keys(entry.people, people);
    merge_deletion_keys(entry.terms, terms);
    if (auto written = write_deletions(file); !written)
      return written;
  }
  const DictionaryData previous = load_dictionary().value_or(DictionaryData{});
  if (auto written = write_dictionary(dictionary); !written) {
    // Records of deletions that did not happen would reach every device through the
    // account: the records go back to what they were.
    if (before)
      restore_deletions(*before);
    return written;
  }
  remove_new_keys_from_deletions(previous, dictionary);
  return {};
}

DictKeys load_dictionary_deletions(const std::string& uid) {
  if (uid.empty())
    return {};
  auto lock = lock_dictionary();
  DeletionsFile file = load_deletions_map();
  auto it = file.accounts.find(uid);
  return it == file.accounts.end() ? DictKeys{} : it->second;
}

std::expected<void, std::string> clear_dictionary_deletions(const std::string& uid,
                                                            const std::vector<std::string>& people,
                                                            const std::vector<std::string>& terms) {
  auto lock = lock_dictionary();
  DeletionsFile file = load_deletions_map();
  const std::set<std::string> people_keys(people.begin(), people.end());
  const std::set<std::string> term_keys(terms.begin(), terms.end());
  // Records made while no account was known were kept under the empty uid.
  for (const std::string& account : {uid, std::string()}) {
    auto it = file.accounts.find(account);
    if (it == file.accounts.end())
      continue;
    remove_keys(it->second.people, people_keys);
    remove_keys(it->second.terms, term_keys);
  }
  drop_empty_deletion_entries(file.accounts);
  return write_deletions(file);
}

std::expected<void, std::string>
record_dictionary_deletions(const std::string& uid, const std::vector<std::string>& people,
                            const std::vector<std::string>& terms) {
  if (uid.empty() || (people.empty() && terms.empty()))
    return {};
  auto lock = lock_dictionary();
  DeletionsFile file = load_deletions_map();
  DictKeys& entry = file.accounts[uid];
  merge_deletion_keys(entry.people, people);
  merge_deletion_keys(entry.terms, terms);
  return write_deletions(file);
}

bool dictionary_file_exists() {
  std::error_code ec;
  return fs::exists(dictionary_path(), ec);
}

void migrate_dictionary() {
  // The lock costs nothing at start-up and keeps the rewrite apart from any early command.
  auto lock = lock_dictionary();
  const fs::path path = dictionary_path();
  auto bytes = storage::read_text_file_if_present(path);
  if (!bytes || !*bytes)
    return;
  auto dictionary = storage::parse_dictionary(**bytes);
  if (!dictionary)
    return;
  const auto removed = std::erase_if(
      dictionary->people, [](const auto& entry) { return is_speaker_label(entry.first); });
  if (removed == 0)
    return;
  spdlog::info("dictionary migration: removed {} SPEAKER_XX entries from people", removed);
  // Atomic, unlike a plain write over the file: a crash halfway must not empty the dictionary.
  (void)storage::write_file_atomic(path, storage::dictionary_to_json(*dictionary));
}

void merge_deletion_keys(std::vector<std::string>& list, const std::vector<std::string>& keys) {
  std::unordered_set<std::string> present(list.begin(), list.end());
  for (const std::string& key : keys)
    if (!key.empty() && present.insert(key).second)
      list.push_back(key);
  if (list.size() > kMaxDeletionKeys)
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxDeletionKeys));
}

bool is_speaker_label(std::string_view text) {
  constexpr std::string_view kPrefix = "SPEAKER_";
  const std::string_view label = platform::trim_unicode_space(text);
  return label.size() > kPrefix.size() && label.starts_with(kPrefix) &&
         std::ranges::all_of(label.substr(kPrefix.size()),
                             [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace tesmera::speakers
