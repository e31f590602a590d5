// Name rules for recordings: which files are raw capture spools, the .wav/.flac twin of a
// recording, and when two paths name the same recording.
#pragma once

#include <filesystem>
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

} // namespace tesmera::recording
