// Rebuilding a recording's WAV from the raw capture spools beside it
// ("<stem>.sck-system.f32", "<stem>.sck-mic.f32": headerless little-endian 32-bit float
// samples, 16 kHz mono).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmera::recording {

inline constexpr std::string_view kSystemSpoolSuffix = ".sck-system.f32";
inline constexpr std::string_view kMicSpoolSuffix = ".sck-mic.f32";
inline constexpr std::string_view kStillGrowingText =
    "録音がまだ続いているようです。録音を止めてから、もう一度押してください";

// The recording's spools that hold at least one sample: the system-sound one, then the
// microphone one. Empty when the path has no folder, no file stem or a stem that is not
// valid UTF-8.
std::vector<std::filesystem::path> spool_paths_for(std::string_view recording_path);

// Mixes the spools (an absent one counts as silence) into a new WAV at `target`, normalising
// when the sum peaks above full scale. Streams in two passes with bounded memory, writes an
// exclusive temporary beside the target, syncs it, renames it over the target and syncs the
// folder. Answers the number of samples, or an error text (the spools and any earlier target
// are left untouched).
std::expected<std::uint64_t, std::string>
mix_spools_to_wav(const std::optional<std::filesystem::path>& system_spool,
                  const std::optional<std::filesystem::path>& mic_spool,
                  const std::filesystem::path& target);

// Rebuilds "<stem>.wav" of a recording directly in the output folder from its spools and
// deletes them; answers the WAV's path. With `check_stable`, refuses with kStillGrowingText
// when the spools still grow over 1.5 s. Without spools, our recorder's WAV gets a header that
// covers every sample on disk (complete_recording_header) and its path is answered, or the
// silent-recording text when it holds no sample; with `check_stable` only once the WAV has not
// grown over 1.5 s. Repairs of one recording run one at a time.
std::expected<std::string, std::string> recover_recording(std::string_view recording_path,
                                                          bool check_stable);

// True when the recording has spools to repair from.
bool recording_spool_exists(std::string_view recording_path);

} // namespace tesmera::recording
