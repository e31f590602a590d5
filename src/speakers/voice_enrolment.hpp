// Enrolling a person's voice with the processing service: up to 28 s of the person's speech is
// cut from a meeting recording with ffmpeg, joined into one 16 kHz mono WAV clip and sent to
// the service, which answers a voiceprint; that is stored in the person's profile as
// `pyannote_voiceprint`. A person is enrolled once: a profile holding a voiceprint is left
// alone.
//
// The command answers true when a voiceprint was stored and false whenever there was nothing
// to enrol or the audio tools or the service gave nothing; only a work folder that cannot be
// made, an HTTP client that cannot be built and a profile file that cannot be written are
// errors. Nothing of an enrolment that answered false stays on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "processing/server_client.hpp"
#include "storage/watcher_records.hpp"

namespace tesmera::speakers {

using namespace std::chrono_literals;

inline constexpr const char* kVoiceprintSaveFailedText = "声紋プロファイルの保存に失敗しました";

inline constexpr double kEnrolmentMaxSecs = 28.0;    // total of the pieces never passes this
inline constexpr double kEnrolmentEnoughSecs = 27.0; // choosing stops at this total
inline constexpr double kEnrolmentMinPieceSecs = 1.0;
inline constexpr std::uint64_t kEnrolmentClipMaxBytes = 3'500'000;
inline constexpr std::chrono::seconds kEnrolmentRequestTimeout = 150s;
inline constexpr int kEnrolmentMaxPolls = 60;
inline constexpr std::chrono::seconds kEnrolmentPollPause = 5s;

struct EnrolmentPiece {
  double start = 0; // seconds
  double end = 0;

  bool operator==(const EnrolmentPiece&) const = default;
};

// The stretches to cut: usable segments (start >= 0, end > start), longest first (equal
// lengths keep their order), each cut short so that the total stays within kEnrolmentMaxSecs;
// a piece under kEnrolmentMinPieceSecs is skipped; choosing stops once the total reaches
// kEnrolmentEnoughSecs. Every piece begins at its segment's start.
std::vector<EnrolmentPiece>
choose_enrolment_pieces(const std::vector<storage::EnrollSegment>& segments);

// Seconds as ffmpeg's -ss and -t get them: exactly two decimals ("12.35", "8.00").
std::string two_decimals(double seconds);

// One line of ffmpeg's concat list for a clip: "file '<path>'\n", each "'" of the path written
// as "'\''" so that any folder name survives the list's quoting.
std::string concat_list_line(const std::filesystem::path& clip);

// 1 to kEnrolmentClipMaxBytes.
bool is_acceptable_clip_size(std::uint64_t bytes);

// The work folder of an enrolment started at `clock`'s wall time: vp_tmp_<Unix ns> in `parent`.
std::filesystem::path enrolment_work_folder(const std::filesystem::path& parent,
                                            const platform::Clock& clock);

// Cuts the pieces from the recording and joins them: the bytes of the joined clip, nullopt
// when no piece could be cut or the join failed, or the system's text when the work folder
// cannot be made. The work folder is gone when this returns.
std::expected<std::optional<std::string>, std::string>
cut_enrolment_clip(const std::filesystem::path& audio_path,
                   const std::vector<EnrolmentPiece>& pieces, const processing::ServerCallEnv& env);

// Uploads the clip to /voiceprint and polls /result for the voiceprint: nullopt when the
// service gives none; the client's text when no client can be built.
std::expected<std::optional<std::string>, std::string>
request_voiceprint(std::string clip, const processing::ServerCallEnv& env);

// Stores the voiceprint in `name`'s profile (made with no samples when missing) under the
// voiceprint lock, on the file's content of that moment. True when written; otherwise
// kVoiceprintSaveFailedText, with the file untouched (lock not had within
// kVoiceprintLockDeadline, a damaged file, a failed write).
std::expected<bool, std::string> store_enrolled_voiceprint(const std::string& name,
                                                           const std::string& voiceprint,
                                                           const platform::Clock& clock);

// The command enroll_voiceprint. Blocks for up to minutes (ffmpeg, upload, polls): run it on
// the blocking pool.
std::expected<bool, std::string>
enroll_voiceprint(const std::string& name, const std::string& audio_path,
                  const std::vector<storage::EnrollSegment>& segments,
                  const processing::ServerCallEnv& env = processing::ServerCallEnv::system());

} // namespace tesmera::speakers
