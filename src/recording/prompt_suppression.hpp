// Two small records that outlive a restart of the application, kept in the data folder:
//
// - the suppression of meeting prompts ("mic_prompt_suppress.json"): the page silences the
//   meeting watcher for up to a day; a recording start or a call with 0 minutes lifts it;
// - the self-restart record ("mic_self_restart.json"): the page restarts the application to
//   recover the microphone, marks the time and leaves an object for the next launch; a guard of
//   600 s keeps it from restarting again too soon.
//
// "now" is the wall clock in whole Unix seconds (0 before 1970). Every function takes the
// clock so that tests can move it; the commands pass the system's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "storage/watcher_records.hpp"
#include "json/json.hpp"

namespace tesmera::recording {

// Longest suppression the page can ask for, and longest one restored at start-up.
inline constexpr std::uint32_t kMaxSuppressMinutes = 1440;
inline constexpr std::uint64_t kMaxRestoredSuppressSeconds = 86'400;
// Least time between two self-restarts, and the window in which a launch counts as one.
inline constexpr std::uint64_t kSelfRestartGuardSeconds = 600;
// A clock moved back by more than this no longer blocks a self-restart.
inline constexpr std::uint64_t kClockMovedBackSeconds = 3601;

inline constexpr const char* kSuppressFileName = "mic_prompt_suppress.json";
inline constexpr const char* kSelfRestartFileName = "mic_self_restart.json";

// ---- prompt suppression ---------------------------------------------------------------------

// Start-up, before anything else: fixes was_mic_restart_launch for this process, then brings
// back a suppression whose end lies ahead (at most 24 h from now; the file keeps its own end)
// or deletes a file whose end has passed. An unreadable file is left alone.
void restore_prompt_suppression(const platform::Clock& clock = platform::system_clock());

// Command micwatch_suppress: minutes > 0 suppresses for min(minutes, 1440) minutes from now
// (replacing any earlier end), stores the end and status in the file and logs
// "prompts_suppressed"; 0 lifts the suppression and logs "prompts_resumed".
void micwatch_suppress(std::uint32_t minutes, const std::optional<std::string>& status,
                       const platform::Clock& clock = platform::system_clock());

// Ends any suppression now in force (a recording has started) and deletes the file.
void clear_prompt_suppression();

// The end of the current suppression in Unix seconds; 0 when none was set.
std::uint64_t suppressed_until();
// Whether a prompt due at `now_secs` is suppressed.
bool prompts_suppressed(std::uint64_t now_secs);

// ---- self-restart record --------------------------------------------------------------------

// The stored record; nullopt when missing, unreadable or malformed.
std::optional<storage::SelfRestartRecord> read_self_restart_record();
// Replaces the file atomically; the error's text on failure.
std::expected<void, std::string>
write_self_restart_record(const storage::SelfRestartRecord& record);

// Whether the record says that this launch is the self-restart just marked: a pending notice
// at most 600 s old.
bool was_mic_restart_launch(const platform::Clock& clock = platform::system_clock());
// Command was_mic_restart_launch: the value fixed at start-up for this process (computed and
// fixed at the first call if start-up did not).
bool mic_restart_launch(const platform::Clock& clock = platform::system_clock());

// Commands of the page around the record.
storage::MicRestartNotice
take_mic_restart_notice(const platform::Clock& clock = platform::system_clock());
std::expected<void, std::string> clear_mic_restart_notice();
bool can_self_restart_for_mic(const platform::Clock& clock = platform::system_clock());
std::expected<void, std::string>
mark_self_restart_for_mic(const std::optional<json::Value>& pending,
                          const platform::Clock& clock = platform::system_clock());

// ---- microphone permission ------------------------------------------------------------------

// The platform permission store's identifier of this application.
inline constexpr const char* kPermissionBundleId = "com.tesmera.desktop";

// Command reset_microphone_permission: a development build answers "dev: skipped"; an
// installed one runs "tccutil reset Microphone com.tesmera.desktop" (found on PATH) and
// answers its outcome.
std::expected<std::string, std::string> reset_microphone_permission(
    bool installed_build,
    platform::ProcessLauncher& launcher = platform::system_process_launcher());

namespace detail {
// Back to the values of a fresh process: no suppression, no status, restart-launch unset.
void reset_prompt_suppression_for_tests();
std::optional<std::string> suppression_status_for_tests();
} // namespace detail

} // namespace tesmera::recording
