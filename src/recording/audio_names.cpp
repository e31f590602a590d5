/*
 * Turns a recording's path into an identity that survives different spellings of its folder and
 * the change from WAV to FLAC. The folder is resolved on disk, the file name is taken as written,
 * and a final wav or flac extension is dropped. audio_job_key does this for a single path, while
 * AudioKeySet does it on component lists and remembers each folder's resolution. The two must keep
 * the same rules, or a set lookup and is_same_audio_file would disagree.
 */
#include "recording/audio_names.hpp"

#include <optional>

#include "platform/utf8.hpp"
#include "storage/meeting_paths.hpp"

namespace tesmera::recording {
namespace {

// Equal lengths turn the suffix test into a test of the whole text. Only `a` is folded, so `lower`
// must already be lower case.
bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() && ends_with_ascii_nocase(a, lower);
}

} // namespace

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size())
    return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i])
      return false;
  }
  return true;
}

bool is_capture_spool_name(std::string_view name) {
  constexpr std::string_view prefix = "meeting_";
  if (!name.starts_with(prefix))
    return false;
  for (std::string_view suffix :
       {std::string_view(".sck-system.f32"), std::string_view(".sck-mic.f32")}) {
    // The middle may be empty: "meeting_.sck-mic.f32" is 8 + 12 characters and passes.
    if (name.size() >= prefix.size() + suffix.size() && name.ends_with(suffix))
      return true;
  }
  return false;
}

std::vector<std::string> expand_audio_path_variants(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size() * 2);
  for (const auto& path : paths) {
    if (path.empty())
      continue;
    out.push_back(path);
    if (ends_with_ascii_nocase(path, ".wav")) {
      // The twin's extension is always lower case: "a/x.WAV" gives "a/x.flac".
      out.push_back(path.substr(0, path.size() - 4) + ".flac");
    } else if (ends_with_ascii_nocase(path, ".flac")) {
      out.push_back(path.substr(0, path.size() - 5) + ".wav");
    }
  }
  return out;
}

std::filesystem::path audio_job_key(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path key = path;
  const auto name = storage::path_file_name(path.native());
  const fs::path folder = storage::path_folder(path.native());
  // Resolving the folder alone lets a recording that is already deleted, or not yet written, still
  // get its key.
  if (name && !folder.empty()) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    if (!ec)
      key = canonical / *name;
  }

  const auto key_name = storage::path_file_name(key.native());
  if (!key_name)
    return key;
  const std::size_t dot = key_name->rfind('.');
  // A name such as ".wav" is kept whole, since cutting at its leading dot would leave no name.
  if (dot == std::string::npos || dot == 0)
    return key;
  const std::string_view extension = std::string_view(*key_name).substr(dot + 1);
  if (!platform::is_utf8(extension) ||
      !(equals_ascii_nocase(extension, "wav") || equals_ascii_nocase(extension, "flac"))) {
    return key;
  }
  return storage::path_folder(key.native()) / key_name->substr(0, dot);
}

bool is_same_audio_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  return storage::same_path(audio_job_key(a), audio_job_key(b));
}

AudioKeySet::AudioKeySet(const std::vector<std::string>& paths) {
  for (const auto& path : paths)
    keys_.insert(key_of(path));
}

bool AudioKeySet::contains(std::string_view path) {
  return keys_.contains(key_of(path));
}

std::vector<std::string> AudioKeySet::key_of(std::string_view path) {
  // audio_job_key, with the path taken apart once and each folder resolved once.
  std::vector<std::string> parts = storage::path_components(path);
  if (parts.empty() || parts.back() == "/" || parts.back() == "." || parts.back() == "..")
    return parts;
  if (parts.size() > 1) {
    std::filesystem::path folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
      folder /= parts[i];
    // An entry left empty records a folder that could not be resolved, so a failure is remembered
    // too and not tried again.
    auto [at, added] = resolved_.try_emplace(folder.native());
    if (added) {
      std::error_code ec;
      const std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
      if (!ec)
        at->second = storage::path_components(canonical.native());
    }
    if (!at->second.empty()) {
      std::string name = std::move(parts.back());
      // Copied, not moved: the cached components serve the next path in the same folder.
      parts = at->second;
      parts.push_back(std::move(name));
    }
  }
  std::string& name = parts.back();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (platform::is_utf8(extension) &&
        (equals_ascii_nocase(extension, "wav") || equals_ascii_nocase(extension, "flac")))
      name.resize(dot);
  }
  return parts;
}

} // namespace tesmera::recording
