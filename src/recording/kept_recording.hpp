// A recording of our recorder that outlived a crash: while recording, the WAV header is
// rewritten only every 2 s, so after a killed process the file holds samples beyond the
// length its header declares. Players and converters stop at the header; bringing it up to
// date keeps every sample that reached the disk.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tesmera::recording {

struct KeptRecording {
  std::uint64_t data_bytes = 0; // every whole sample on disk; 0: the file holds no sound
  bool header_fixed = false;    // the header declared another length before
};

// For our recorder's WAV ("meeting_*.wav" directly in the output folder whose header is the
// recorder's 16 kHz mono 16-bit layout, whatever sizes it declares): makes the header declare
// every whole sample on disk (a 0-byte file, or one shorter than a header, holds none). A file
// that was finished (its RIFF size matches its length, or a chunk follows its declared data)
// keeps its header and answers its declared samples. Any other file, a missing one and a
// symbolic link included, is left untouched: nullopt. Error: the system's text when the header
// could not be read or written.
//
// The sizes are rewritten in place by one write inside the file's first block, then synced:
// a process killed during the fix leaves the old header or the new one, both playable.
std::expected<std::optional<KeptRecording>, std::string>
complete_recording_header(std::string_view path);

} // namespace tesmera::recording
