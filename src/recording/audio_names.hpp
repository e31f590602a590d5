// Name rules for recordings: which files are raw capture spools, the .wav/.flac twin of a
// recording, and when two paths name the same recording.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesmera::recording {

// True when `text` ends with `lower_suffix` ignoring ASCII letter case (the suffix is given
// in lower case).
bool ends_with_ascii_nocase(std::string_view text, std::string_view lower_suffix);

// True for "meeting_" + anything + ".sck-system.f32" or ".sck-mic.f32" (case-sensitive; the
// prefix and the suffix may not overlap).
bool is_capture_spool_name(std::string_view name);

// Each non-empty path, followed by its twin when it ends in ".wav" or ".flac" in any letter
// case (".wav" becomes ".flac" and the other way round; the rest keeps its case). Order kept,
// duplicates kept.
std::vector<std::string> expand_audio_path_variants(const std::vector<std::string>& paths);

// The recording's identity for audio jobs: its folder resolved to a canonical absolute path
// joined with its file name (the path unchanged when the folder cannot be resolved), without
// a final ".wav" or ".flac" of any case, so both forms of one recording share a key.
std::filesystem::path audio_job_key(const std::filesystem::path& path);

// True when both paths have the same audio_job_key, compared component by component.
bool is_same_audio_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The audio_job_keys of many paths, for asking of other paths whether any of them names the
// same recording: is_same_audio_file against every path, answered in memory. Each folder is
// resolved on disk once, when the set is built (a deletion weighs a meeting's few paths
// against every other meeting's, tens of thousands); a folder resolves as it did then.
class AudioKeySet {
public:
  explicit AudioKeySet(const std::vector<std::string>& paths);
  // True when is_same_audio_file(path, p) holds for some p of the set.
  bool contains(std::string_view path);

private:
  std::vector<std::string> key_of(std::string_view path);

  std::set<std::vector<std::string>> keys_; // components of each key
  // folder as written -> components of its canonical form (none: it could not be resolved)
  std::map<std::string, std::vector<std::string>> resolved_;
};

} // namespace tesmera::recording
