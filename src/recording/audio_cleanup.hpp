// Housekeeping of the recordings in the output folder: their disk use, the deletion of old
// finished meetings' audio and stale FLAC temporaries, and the deletion of a meeting's files
// together with every audio job still working on them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "recording/audio_jobs.hpp"
#include "storage/answers.hpp"

namespace tesmera::recording {

inline constexpr std::string_view kMeetingsReadFailedText =
    "meetings.json の読み込みに失敗しました。";

// Recordings, conversions and capture spools of the output folder: count and bytes.
storage::AudioStorageInfo get_audio_storage_info();

// Deletes the recording and capture spools of every "done" meeting dated `older_than_days`
// days before today or earlier (0: every "done" meeting), when they lie directly in the output
// folder, and the conversions left behind for more than an hour. meetings.json is not
// changed. Fails only when meetings.json exists but cannot be read.
std::expected<storage::AudioCleanupResult, std::string>
cleanup_old_audio(std::uint32_t older_than_days);

// "converted_" + stem + "." for a .wav/.flac recording named "meeting_…" directly in
// `output_folder`; nullopt for any other path.
std::optional<std::string> conversion_temp_prefix(std::string_view path,
                                                  const fs::path& output_folder);

// Deletes the FLAC temporaries (prefix + digits "-" digits ".tmp.flac") of the paths.
std::expected<std::uint32_t, std::string>
delete_conversion_temps(const std::vector<std::string>& paths, const fs::path& output_folder);

// Stops the audio jobs of `stop_paths`, then deletes their listening clips and temporary
// conversions and every file name derived from `all_paths` (and their .wav/.flac twins) that
// is not in `keep_names`, all under the registry lock. Nothing is deleted when a job cannot be
// stopped. The number of files deleted, or every error text joined by "\n".
std::expected<std::uint32_t, std::string>
cancel_audio_jobs_for_paths(AudioJobRegistry& jobs, const std::vector<std::string>& stop_paths,
                            const std::vector<std::string>& all_paths,
                            const std::set<std::string>& keep_names, const fs::path& output_folder);

// Deletes a meeting's files from the output folder: its recordings (and their .wav/.flac
// twins and capture spools), its processing run's files, listening clips and conversions,
// after stopping the audio jobs of its recordings. Names that belong with `keep_paths` (other
// meetings sharing a file) stay, as do the jobs of recordings they keep. Nothing is deleted
// when a job cannot be stopped. The number of files deleted, or every error text joined by
// "\n". `keep_paths` are every other meeting's files (tens of thousands for a heavy user):
// they are resolved once and compared in memory.
std::expected<std::uint32_t, std::string>
delete_meeting_files(const std::vector<std::string>& paths,
                     const std::vector<std::string>& keep_paths);

} // namespace tesmera::recording
