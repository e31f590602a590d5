/*
 * Watches which programs use the microphone and speaker together, decides whether that looks like
 * an online meeting, and turns a long enough one into a prompt. micwatch_loop owns the
 * MicWatchState and hands it to micwatch_cycle after each wait; the cycle calls mic_watch_step,
 * which classifies programs, reads window titles for browsers and moves the episode timers. A
 * detection that comes back is logged, put in a locked slot and shown, unless prompts are
 * suppressed. That slot is the one piece of mutable state shared outside the loop, and
 * get_meeting_prompt reads it.
 */
#include "recording/meeting_watch.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <thread>

#include "platform/diagnostics.hpp"
#include "recording/prompt_suppression.hpp"
#include "shell/managed_state.hpp"
#include "storage/event_log.hpp"

namespace tesmera::recording {
namespace {

// Written by micwatch_cycle and read through get_meeting_prompt. The end of an episode does not
// clear it, so it holds the last prompt until the next one replaces it.
shell::Poisonable<std::optional<storage::PendingMeetingPrompt>> g_prompt_slot;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_lower_letter(char32_t c) {
  return c >= U'a' && c <= U'z';
}
bool is_ascii_alnum(char32_t c) {
  return is_lower_letter(c) || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// The text lower-cased by the full Unicode mapping (one character may become several), as
// code points; ill-formed UTF-8 becomes U+FFFD.
std::u32string lower_code_points(std::string_view text) {
  // The root locale keeps the result independent of the system language: under Turkish rules "I"
  // would become a dotless "ı", and the comparisons with plain a-z text would miss.
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::u32string out;
  out.reserve(static_cast<std::size_t>(s.length()));
  // moveIndex32 steps by whole code points, so a surrogate pair gives one entry and not two. The
  // matchers below can then index characters directly.
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
    out.push_back(static_cast<char32_t>(s.char32At(i)));
  return out;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string out;
  for (const char32_t c : code_points)
    icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
  return out;
}

// "abc-defg-hij" at position i.
bool meet_code_at(const std::u32string& s, std::size_t i) {
  static constexpr std::string_view kShape = "xxx-xxxx-xxx";
  if (i + kShape.size() > s.size())
    return false;
  for (std::size_t k = 0; k < kShape.size(); ++k) {
    const char32_t c = s[i + k];
    if (kShape[k] == '-' ? c != U'-' : !is_lower_letter(c))
      return false;
  }
  return true;
}

// A code followed by "." and a run of 2-4 letters or digits reads as a host name
// ("abc-defg-hij.com"), not as a meeting.
bool followed_by_domain_ending(const std::u32string& s, std::size_t after) {
  if (after >= s.size() || s[after] != U'.')
    return false;
  // The run is counted to its end before it is judged: ".com" gives 3 and counts as a host name,
  // while ".example" gives 7 and a full stop before a space gives 0, so neither of those does.
  std::size_t run = 0;
  while (after + 1 + run < s.size() && is_ascii_alnum(s[after + 1 + run]))
    ++run;
  return run >= 2 && run <= 4;
}

// Finds the first code that stands by itself. The text must already be lower-cased, since only a-z
// count as letters here; a title with "ABC-DEFG-HIJ" therefore yields "abc-defg-hij".
std::optional<std::string> meet_code(const std::u32string& s) {
  constexpr std::size_t kLength = 12;
  for (std::size_t i = 0; i + kLength <= s.size(); ++i) {
    if (!meet_code_at(s, i))
      continue;
    // A letter on either side means the shape was cut out of a longer word. In "abcd-efgh-ijk" the
    // twelve characters from "b" fit the shape, but the "a" before them rules them out.
    if (i > 0 && is_lower_letter(s[i - 1]))
      continue;
    const std::size_t after = i + kLength;
    if (after < s.size() && is_lower_letter(s[after]))
      continue;
    if (followed_by_domain_ending(s, after))
      continue;
    return to_utf8(std::u32string_view(s).substr(i, kLength));
  }
  return std::nullopt;
}

// The gate for every program the step considers. It also guarantees that exe_name is present,
// which lets the callers dereference it without a check of their own.
bool qualifies(const MicWatchState& state, const platform::AudioUser& user) {
  return user.uses_mic && user.uses_speaker && user.exe_name &&
         std::find(state.ignored_names.begin(), state.ignored_names.end(), *user.exe_name) ==
             state.ignored_names.end();
}

// Clamped at 0, because the unsigned difference would otherwise wrap to a huge span and make every
// time limit look exceeded.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now >= then ? now - then : 0;
}

std::uint64_t elapsed_ms(const MicWatchState& state, const platform::Clock& clock) {
  const auto d = clock.monotonic_now() - state.created_at;
  if (d.count() < 0)
    return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Forgets the meeting but keeps the limits, the ignored names and created_at. With the count and
// the handled flag cleared, joining the same meeting again later can prompt again.
void end_episode(MicWatchState& state) {
  state.episode_started_ms.reset();
  state.idle_since_ms.reset();
  state.last_prompt_ms.reset();
  state.current_app.reset();
  state.remembered.reset();
  state.prompts_in_episode = 0;
  state.handled = false;
}

} // namespace

const std::vector<std::string>& default_ignored_names() {
  static const std::vector<std::string> names{"com.tesmera.desktop",
                                              "com.apple.Terminal",
                                              "com.apple.SpeechRecognitionCore",
                                              "com.apple.speech.speechsynthesisd",
                                              "say",
                                              "ffmpeg",
                                              "sck_capture",
                                              "tesmera.exe",
                                              "ffmpeg.exe"};
  return names;
}

MicWatchState new_mic_watch_state(const platform::Clock& clock) {
  MicWatchState state;
  state.ignored_names = default_ignored_names();
  // The zero point of every millisecond value in the state; changing it during an episode would
  // shift the stored times against the new ones.
  state.created_at = clock.monotonic_now();
  return state;
}

// Cuts the name at the first ".helper", so "com.google.Chrome.helper.Renderer" is classified as
// "com.google.Chrome". Bundle identifiers are compared with their case, .exe names without it. An
// unknown name is Other, which the step passes over.
MicAppClass classify_mic_app(std::string_view name) {
  const auto helper = name.find(".helper");
  const std::string_view cut = helper == std::string_view::npos ? name : name.substr(0, helper);
  static constexpr std::array<std::string_view, 6> kMeetingIds{
      "us.zoom.xos",         "com.microsoft.teams", "com.microsoft.teams2",
      "Cisco-Systems.Spark", "com.google.meetings", "com.webex.meetingmanager"};
  static constexpr std::array<std::string_view, 7> kBrowserIds{
      "com.apple.Safari",          "com.google.Chrome",     "com.google.Chrome.beta",
      "com.brave.Browser",         "com.microsoft.edgemac", "org.mozilla.firefox",
      "company.thebrowser.Browser"};
  if (std::ranges::find(kMeetingIds, cut) != kMeetingIds.end())
    return MicAppClass::MeetingApp;
  // The prefix also takes in WebKit's own processes, such as "com.apple.WebKit.GPU", which carry
  // no browser's name.
  if (std::ranges::find(kBrowserIds, cut) != kBrowserIds.end() ||
      cut.starts_with("com.apple.WebKit"))
    return MicAppClass::Browser;
  if (cut.empty())
    return MicAppClass::Other;
  static constexpr std::array<std::string_view, 5> kMeetingExes{
      "zoom.exe", "teams.exe", "ms-teams.exe", "webex.exe", "webexmta.exe"};
  static constexpr std::array<std::string_view, 7> kBrowserExes{
      "chrome.exe", "msedge.exe",  "firefox.exe", "brave.exe",
      "opera.exe",  "vivaldi.exe", "arc.exe"};
  const std::string lower = ascii_lower(cut);
  if (std::ranges::find(kMeetingExes, lower) != kMeetingExes.end())
    return MicAppClass::MeetingApp;
  if (std::ranges::find(kBrowserExes, lower) != kBrowserExes.end())
    return MicAppClass::Browser;
  return MicAppClass::Other;
}

std::string meeting_app_display_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.ends_with(".exe")) {
    const std::string stem = lower.substr(0, lower.size() - 4);
    if (stem == "zoom")
      return "Zoom";
    if (stem == "teams" || stem == "ms-teams")
      return "Microsoft Teams";
    if (stem == "webex" || stem == "webexmta")
      return "Webex";
    // Cut from the name as given, to keep its capitals: "MyTool.EXE" becomes "MyTool". ASCII
    // lower-casing leaves the length unchanged, so the same cut fits both strings.
    return std::string(name.substr(0, name.size() - 4));
  }
  std::string_view base = name;
  for (const std::string_view suffix : {".helper", ".helper.Renderer", ".helper.GPU"}) {
    if (base.ends_with(suffix)) {
      base.remove_suffix(suffix.size());
      break;
    }
  }
  if (base == "us.zoom.xos")
    return "Zoom";
  if (base == "com.microsoft.teams" || base == "com.microsoft.teams2")
    return "Microsoft Teams";
  if (base == "Cisco-Systems.Spark" || base == "com.webex.meetingmanager")
    return "Webex";
  // An identifier without a known product name shows its last part: "com.google.meetings" becomes
  // "meetings". One that ends in a dot has no last part and is shown whole.
  const auto dot = base.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? base : base.substr(dot + 1);
  return std::string(last.empty() ? base : last);
}

// A code is looked for first and decides the service by itself, even if the title also mentions
// Zoom or Webex. "Zoom" or "webex" without the word for a meeting is not enough, so an ordinary
// page about either does not match.
std::optional<TitleMatch> meeting_from_window_title(std::string_view title) {
  const std::u32string lower = lower_code_points(title);
  if (auto code = meet_code(lower))
    return TitleMatch{std::move(code), "Google Meet"};
  const std::string text = to_utf8(lower);
  if (text.find("zoom meeting") != std::string::npos ||
      text.find("zoom ミーティング") != std::string::npos)
    return TitleMatch{std::nullopt, "Zoom"};
  if (text.find("webex") != std::string::npos && text.find("meeting") != std::string::npos)
    return TitleMatch{std::nullopt, "Webex"};
  return std::nullopt;
}

// Picks one candidate, then moves the episode, then decides whether a prompt is due. The state
// changes even when nothing is returned, so the steps must run one after another on the same
// state.
std::optional<MeetingDetection> mic_watch_step(MicWatchState& state, bool recording,
                                               platform::MeetingProbes& probes,
                                               const platform::Clock& clock) {
  const std::uint64_t now = elapsed_ms(state, clock);
  const std::vector<platform::AudioUser> users = probes.list_audio_users(true);

  // Window titles are requested at most once per step, and only if a qualifying browser is using
  // both streams.
  std::vector<std::string> titles;
  for (const platform::AudioUser& user : users) {
    if (qualifies(state, user) && classify_mic_app(*user.exe_name) == MicAppClass::Browser) {
      titles = probes.window_titles();
      break;
    }
  }

  std::optional<MeetingCandidate> candidate;
  bool continuation = false;
  const platform::AudioUser* browser = nullptr;
  // A meeting program wins over a browser wherever it stands in the list. Among several browsers
  // the last one is kept.
  for (const platform::AudioUser& user : users) {
    if (!qualifies(state, user))
      continue;
    const MicAppClass kind = classify_mic_app(*user.exe_name);
    if (kind == MicAppClass::MeetingApp) {
      candidate = MeetingCandidate{*user.exe_name, meeting_app_display_name(*user.exe_name),
                                   *user.exe_name};
      break;
    }
    if (kind == MicAppClass::Browser)
      browser = &user;
  }
  if (!candidate && browser != nullptr) {
    std::vector<TitleMatch> matches;
    for (const std::string& title : titles)
      if (auto match = meeting_from_window_title(title))
        matches.push_back(std::move(*match));
    if (!matches.empty()) {
      // A match without a code sorts first (an absent optional is the smallest).
      const auto first =
          std::ranges::min_element(matches, [](const TitleMatch& a, const TitleMatch& b) {
            // Choosing the smallest match, not the first, keeps the key steady when the windows
            // are listed in another order. A changed key would restart the timer and the prompt
            // count.
            return std::tie(a.code, a.service) < std::tie(b.code, b.service);
          });
      const std::string& exe = *browser->exe_name;
      // The code is part of the key, so moving from "abc-defg-hij" to another code in the same
      // browser starts a new episode.
      candidate = MeetingCandidate{exe, first->service,
                                   exe + "|" + (first->code ? *first->code : first->service)};
    }
  }
  // Covers a browser that still holds both streams while its titles no longer show the meeting,
  // for example after a change of tab. The remembered candidate keeps the episode alive, but such
  // a step does not prompt.
  if (!candidate && state.remembered && state.current_app &&
      *state.current_app == state.remembered->app_key) {
    const bool still_there = std::ranges::any_of(users, [&](const platform::AudioUser& user) {
      return qualifies(state, user) && *user.exe_name == state.remembered->process_name;
    });
    if (still_there) {
      candidate = state.remembered;
      continuation = true;
    }
  }

  if (!candidate) {
    if (!state.episode_started_ms) {
      state.remembered.reset();
    } else if (!state.idle_since_ms) {
      // The first miss only notes the time. If the meeting is back before idle_reset_ms has
      // passed, the episode goes on and the gap counts towards its length: started at 0 s, gone at
      // 10 s and back at 25 s gives 25 s.
      state.idle_since_ms = now;
    } else if (since(now, *state.idle_since_ms) >= state.idle_reset_ms) {
      end_episode(state);
    }
    return std::nullopt;
  }

  state.idle_since_ms.reset();
  std::uint64_t elapsed = 0;
  if (state.current_app == candidate->app_key && state.episode_started_ms) {
    elapsed = since(now, *state.episode_started_ms);
  } else {
    state.current_app = candidate->app_key;
    state.episode_started_ms = now;
    state.prompts_in_episode = 0;
    state.last_prompt_ms.reset();
    state.handled = false;
  }

  // A recording marks the episode as handled, so no prompt follows after the recording stops. With
  // the default limits a new episode prompts once, at the first step that sees the meeting at
  // 20,000 ms or later; the gap between prompts matters only if max_prompts_per_episode is above
  // 1.
  bool due = false;
  if (recording)
    state.handled = true;
  else if (continuation || state.handled)
    due = false;
  else if (state.prompts_in_episode >= state.max_prompts_per_episode)
    due = false;
  else if (state.last_prompt_ms)
    due = since(now, *state.last_prompt_ms) >= state.reprompt_gap_ms;
  else
    due = elapsed >= state.min_active_ms;

  std::optional<MeetingDetection> detection;
  if (due) {
    state.prompts_in_episode += 1;
    state.last_prompt_ms = now;
    detection = MeetingDetection{candidate->service, elapsed / 1000, state.prompts_in_episode};
  }
  // Must come last, because the move empties the candidate whose service name the detection
  // copies.
  state.remembered = std::move(candidate);
  return detection;
}

// probes and clock must be set, as they are dereferenced unchecked. The callbacks may be empty:
// without detection_enabled the watcher counts as on, and without recording as not recording.
std::chrono::seconds micwatch_cycle(MicWatchState& state, const MicWatchEnv& env) {
  if (env.detection_enabled && !env.detection_enabled())
    return kIdlePollInterval;
  const bool recording = env.recording && env.recording();
  const auto detection = mic_watch_step(state, recording, *env.probes, *env.clock);
  // Read after the step, which may have just started or ended an episode. The short interval also
  // holds during the idle time before an episode ends.
  const auto next = state.episode_started_ms ? kEpisodePollInterval : kIdlePollInterval;
  if (!detection)
    return next;

  // The step has already counted this prompt, so a suppressed one uses up an attempt of the
  // episode.
  if (prompts_suppressed(env.clock->unix_seconds())) {
    json::Value detail = json::Value::object();
    detail["attempt"] = detection->attempt;
    storage::append_micwatch_event("prompt_suppressed", std::move(detail));
    return next;
  }
  platform::diagnostic_line("micwatch", "会議らしい状態を検知: " + detection->service + " (" +
                                            std::to_string(detection->active_secs) + "秒継続 / " +
                                            std::to_string(detection->attempt) + "回目)");
  json::Value detail = json::Value::object();
  detail["service"] = detection->service;
  detail["attempt"] = detection->attempt;
  detail["active_secs"] = detection->active_secs;
  storage::append_micwatch_event("prompt_shown", std::move(detail));
  {
    // Stored before the prompt is presented, so a window that asks for it at once finds it. The
    // lock is released at the end of this block, and present_prompt runs without it.
    auto slot = g_prompt_slot.lock();
    if (!slot.poisoned())
      *slot =
          storage::PendingMeetingPrompt{detection->service, detection->attempt, kPromptHoldSecs};
  }
  if (env.present_prompt)
    env.present_prompt(detection->service, detection->attempt);
  return next;
}

void micwatch_loop(const MicWatchEnv& env) {
  // Lives on this thread's stack for as long as the loop runs, so the state itself needs no lock.
  MicWatchState state = new_mic_watch_state(*env.clock);
  std::chrono::seconds interval = kIdlePollInterval;
  for (;;) {
    if (env.sleep)
      env.sleep(interval);
    else
      std::this_thread::sleep_for(interval);
    interval = micwatch_cycle(state, env);
  }
}

// Returns a copy and leaves the slot filled, so repeated calls give the same prompt. A poisoned
// slot reads as no prompt.
std::optional<storage::PendingMeetingPrompt> get_meeting_prompt() {
  auto slot = g_prompt_slot.lock();
  if (slot.poisoned())
    return std::nullopt;
  return *slot;
}

namespace detail {
void reset_meeting_prompt_slot_for_tests() {
  *g_prompt_slot.lock() = std::nullopt;
}
} // namespace detail

} // namespace tesmera::recording
