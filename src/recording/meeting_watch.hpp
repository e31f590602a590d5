// The meeting watcher: notices that the user has joined an online meeting that is not being
// recorded, and offers to record it.
//
// A background thread looks every 30 s (every 5 s while it follows a meeting) at which
// programs hold both an active microphone stream and an active speaker stream, recognises a
// meeting program, or a browser whose window titles show an online meeting, and follows each
// meeting as an episode with its own timer and prompt count. The detection step is pure apart
// from its probes and its clock, both injected.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/meeting_probes.hpp"
#include "storage/watcher_records.hpp"

namespace tesmera::recording {

enum class MicAppClass : int { MeetingApp = 0, Browser = 1, Other = 2 };

// What one step recognised.
struct MeetingCandidate {
  std::string process_name;
  std::string service; // shown to the user
  std::string app_key; // identity of the meeting: a new key starts a new episode

  bool operator==(const MeetingCandidate&) const = default;
};

struct TitleMatch {
  std::optional<std::string> code; // an online-meeting code "abc-defg-hij"
  std::string service;             // "Google Meet", "Zoom" or "Webex"

  bool operator==(const TitleMatch&) const = default;
};

// A prompt that fell due.
struct MeetingDetection {
  std::string service;
  std::uint64_t active_secs = 0;
  std::uint32_t attempt = 0;

  bool operator==(const MeetingDetection&) const = default;
};

// The watcher's memory, owned by its thread. Times are milliseconds since created_at on the
// monotonic clock.
struct MicWatchState {
  std::optional<std::uint64_t> episode_started_ms;
  std::optional<std::uint64_t> idle_since_ms;
  std::optional<std::uint64_t> last_prompt_ms;
  std::optional<std::string> current_app;
  std::uint64_t min_active_ms = 20'000;
  std::uint64_t reprompt_gap_ms = 300'000;
  std::uint64_t idle_reset_ms = 60'000;
  std::uint32_t max_prompts_per_episode = 1;
  std::uint32_t prompts_in_episode = 0;
  bool handled = false; // a recording ran during this episode
  std::vector<std::string> ignored_names;
  std::optional<MeetingCandidate> remembered;
  std::chrono::steady_clock::time_point created_at;
};

// Names never considered, compared exactly.
const std::vector<std::string>& default_ignored_names();

MicWatchState new_mic_watch_state(const platform::Clock& clock);

// One detection step; `recording` is true while the page reports a recording.
std::optional<MeetingDetection> mic_watch_step(MicWatchState& state, bool recording,
                                               platform::MeetingProbes& probes,
                                               const platform::Clock& clock);

MicAppClass classify_mic_app(std::string_view name);
// The name shown for a meeting program ("Zoom.exe" → "Zoom").
std::string meeting_app_display_name(std::string_view name);
std::optional<TitleMatch> meeting_from_window_title(std::string_view title);

// ---- the watcher thread ---------------------------------------------------------------------

inline constexpr std::chrono::seconds kIdlePollInterval{30};
inline constexpr std::chrono::seconds kEpisodePollInterval{5};
// How long the prompt window stays up, as the page is told.
inline constexpr std::uint64_t kPromptHoldSecs = 30;

// What the watcher reaches of the application.
struct MicWatchEnv {
  platform::MeetingProbes* probes = nullptr;
  const platform::Clock* clock = nullptr;
  // False only when the settings say meeting detection is off.
  std::function<bool()> detection_enabled;
  // The recording state the page reported (false when it cannot be read).
  std::function<bool()> recording;
  // Shows the meeting prompt; must not wait for the window.
  std::function<void(const std::string& service, std::uint32_t attempt)> present_prompt;
  // Waits between cycles.
  std::function<void(std::chrono::seconds)> sleep;
};

// One cycle after the wait: reads the switch, steps, and logs, stores and shows a prompt that
// fell due (or only logs it while prompts are suppressed). Answers the next wait.
std::chrono::seconds micwatch_cycle(MicWatchState& state, const MicWatchEnv& env);

// The thread body: waits 30 s, then cycles for ever.
[[noreturn]] void micwatch_loop(const MicWatchEnv& env);

// Command get_meeting_prompt: the last prompt shown, or nullopt.
std::optional<storage::PendingMeetingPrompt> get_meeting_prompt();

namespace detail {
void reset_meeting_prompt_slot_for_tests();
} // namespace detail

} // namespace tesmera::recording
