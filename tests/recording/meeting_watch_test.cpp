// The meeting watcher on timelines: steps every 5 s on a manual clock over scripted probes;
// the names and titles it recognises.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/diagnostics.hpp"
#include "platform/fake/meeting_probes_fake.hpp"
#include "recording/meeting_watch.hpp"
#include "recording/prompt_suppression.hpp"
#include "shell/command_registry.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::AudioUser;

// Sets both flags after the name: the first stands for capture, the second for render, as the
// single-stream cases further down show.
AudioUser both(std::string name) {
  return {std::move(name), true, true};
}

// Steps every 5 s; the first step comes 5 s after the state was made.
struct Timeline {
  // Must stay declared above `state`: members are initialised in declaration order, and `state` is
  // built from this clock.
  platform::ManualClock clock;
  platform::FakeMeetingProbes probes;
  MicWatchState state = new_mic_watch_state(clock);

  // Moves the clock before stepping, so the nth call on a fresh timeline runs at n × 5 s: call 1
  // at 5 s, call 5 at 25 s.
  std::optional<MeetingDetection> step(bool recording = false) {
    clock.advance(5s);
    return mic_watch_step(state, recording, probes, clock);
  }
  // The 1-based numbers of the steps that prompted, over `count` steps.
  std::vector<int> prompting_steps(int count, int recording_at = 0) {
    std::vector<int> out;
    // Counting from 1 makes the default `recording_at` of 0 match no step, so no step is told of a
    // recording. The numbers restart with every call while the clock and the state carry on, so
    // step 5 of a second call is not 25 s on the timeline.
    for (int i = 1; i <= count; ++i)
      if (step(i == recording_at))
        out.push_back(i);
    return out;
  }
};

TEST(MeetingWatchTest, MeetingAppWithBothStreamsPromptsOnceAtTheFifthStep) {
  Timeline t;
  // The first user only captures, so it must not hide the meeting app listed after it.
  t.probes.set_users({{"notepad.exe", true, false}, both("Zoom.exe")});
  for (int i = 1; i <= 4; ++i)
    EXPECT_FALSE(t.step()) << i;
  // The episode starts at the first sighting, at 5 s. Step 5 runs at 25 s, which gives 20 s of
  // activity and attempt 1.
  EXPECT_EQ(t.step(), (MeetingDetection{"Zoom", 20, 1}));
  for (int i = 6; i <= 80; ++i) // 6 minutes more: one prompt per episode
    EXPECT_FALSE(t.step()) << i;
  // A meeting app is keyed by its process name as the probe spelled it, while the detection
  // carries the display name "Zoom".
  EXPECT_EQ(t.state.current_app, "Zoom.exe");
  EXPECT_EQ(t.probes.title_calls(), 0); // titles are only read for a browser
}

TEST(MeetingWatchTest, OnlyProcessesWithBothStreamsAndANameQualify) {
  struct Case {
    const char* what;
    AudioUser user;
    std::vector<std::string> ignored;
  } cases[] = {
      {"capture only", {"zoom.exe", true, false}, {}},
      {"render only", {"zoom.exe", false, true}, {}},
      {"no name", {std::nullopt, true, true}, {}},
      {"ffmpeg", both("ffmpeg"), {}},
      {"a name on the ignore list", both("zoom.exe"), {"zoom.exe"}},
  };
  for (const Case& c : cases) {
    Timeline t;
    // Replaces the whole default list, and only for the case that brings its own. The "ffmpeg"
    // case needs the default list left in place, since that name is on it.
    if (!c.ignored.empty())
      t.state.ignored_names = c.ignored;
    t.probes.set_users({c.user});
    // Twelve steps cover 60 s, well past the 20 s after which a qualifying app prompts.
    EXPECT_EQ(t.prompting_steps(12), std::vector<int>{}) << c.what;
    // Stricter than the absence of a prompt: such a process must not even open an episode, or its
    // time would count towards a later prompt.
    EXPECT_FALSE(t.state.episode_started_ms) << c.what;
  }
  // Compares contents and order, so adding, removing or moving a default entry has to be repeated
  // here.
  EXPECT_EQ(new_mic_watch_state(platform::ManualClock()).ignored_names,
            (std::vector<std::string>{"com.tesmera.desktop", "com.apple.Terminal",
                                      "com.apple.SpeechRecognitionCore",
                                      "com.apple.speech.speechsynthesisd", "say", "ffmpeg",
                                      "sck_capture", "tesmera.exe", "ffmpeg.exe"}));
}

TEST(MeetingWatchTest, ARecordingAtAnyStepBlocksTheWholeEpisode) {
  // The steps stand for the start of the episode, its middle, the very step on which the prompt is
  // due, and the step after the prompt.
  for (const int at : {1, 3, 5, 6}) {
    Timeline t;
    t.probes.set_users({both("zoom.exe")});
    // Step 5 prompts unless a recording came first; the episode stays blocked after it stops.
    const std::vector<int> expected = at <= 5 ? std::vector<int>{} : std::vector<int>{5};
    // Thirty steps run to 150 s, leaving ample time for a late prompt after the one-step recording
    // has ended.
    EXPECT_EQ(t.prompting_steps(30, at), expected) << "recording at step " << at;
  }
}

TEST(MeetingWatchTest, BrowserTitlesNameTheMeetingAndItsKey) {
  struct Case {
    std::vector<std::string> titles;
    std::optional<std::string> service;
    // For a browser the key is the process name, a bar, and the meeting code, or the service when
    // the title gives no code. In both two-title cases the second title decides, although the
    // first contains a code-shaped word too. "Webex" alone names no meeting, so nothing is
    // detected and no key is set.
    std::string key;
  } cases[] = {
      {{"Meet – abc-defg-hij - Chromium", "Zoom Meeting"}, "Zoom", "chrome.exe|Zoom"},
      {{"Meet – abc-defg-hij"}, "Google Meet", "chrome.exe|abc-defg-hij"},
      {{"zzz-zzzz-zzz", "Meet – abc-defg-hij"}, "Google Meet", "chrome.exe|abc-defg-hij"},
      {{"Inbox", "Webex"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Timeline t;
    t.probes.set_users({both("chrome.exe")});
    t.probes.set_titles(c.titles);
    std::optional<MeetingDetection> d;
    // Only the fifth result survives the loop, and that is the one on which a prompt falls due.
    for (int i = 0; i < 5; ++i)
      d = t.step();
    EXPECT_EQ(d ? std::optional(d->service) : std::nullopt, c.service) << c.key;
    EXPECT_EQ(t.state.current_app.value_or(""), c.key);
  }
}

TEST(MeetingWatchTest, ANewMeetingCodeStartsAnEpisodeThatPromptsAfterTwentySeconds) {
  Timeline t;
  t.probes.set_users({both("chrome.exe")});
  t.probes.set_titles({"Meet – abc-defg-hij"});
  // These eight steps end at 40 s, so the old episode has already used its prompt when the code
  // changes.
  EXPECT_EQ(t.prompting_steps(8), std::vector<int>{5});
  t.probes.set_titles({"Meet – xyz-wxyz-xyz"});
  // Runs at 45 s. The process is the same, but the new code changes the key, and with it the
  // episode.
  EXPECT_FALSE(t.step()); // new episode, elapsed 0
  EXPECT_EQ(t.state.current_app, "chrome.exe|xyz-wxyz-xyz");
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(t.step());
  // Runs at 65 s, 20 s after the new episode began at 45 s. Attempt is 1 again because the count
  // belongs to the episode, not to the browser.
  EXPECT_EQ(t.step(), (MeetingDetection{"Google Meet", 20, 1}));
}

TEST(MeetingWatchTest, AGapShorterThanAMinuteKeepsTheEpisode) {
  // Seen at 5 s and 10 s, gone from 15 s; back at 70 s (gap 55 s): the episode's full length
  // counts at once.
  Timeline t;
  t.probes.set_users({both("zoom.exe")});
  t.step();
  t.step();
  t.probes.set_users({});
  for (int i = 0; i < 12; ++i) // 15 s .. 70 s
    EXPECT_FALSE(t.step());
  // The gap is dated from the first empty step, at 15 s, not from the last sighting at 10 s.
  EXPECT_EQ(t.state.idle_since_ms, 15'000u);
  t.probes.set_users({both("zoom.exe")});
  // This step runs at 75 s, so an episode begun at 5 s has lasted 70 s with the gap included. It
  // is past 20 s and has not prompted, so the prompt comes on the first step back.
  EXPECT_EQ(t.step(), (MeetingDetection{"Zoom", 70, 1}));
  // A sighting clears the gap mark; a later gap is then timed from its own beginning.
  EXPECT_FALSE(t.state.idle_since_ms);
}

TEST(MeetingWatchTest, TheEpisodeEndsAtTheFirstEmptyStepAMinuteIntoTheGap) {
  Timeline t;
  t.probes.set_users({both("zoom.exe")});
  EXPECT_EQ(t.prompting_steps(5), std::vector<int>{5});
  t.probes.set_users({}); // first empty step at 30 s
  for (int i = 0; i < 12; ++i) {
    t.step(); // 30 s .. 85 s
    // The last of these steps is at 85 s, only 55 s into the gap, so the episode must still be
    // open.
    EXPECT_TRUE(t.state.episode_started_ms) << i;
  }
  t.step(); // 90 s: 60 s after the first empty step
  EXPECT_FALSE(t.state.episode_started_ms);
  // Ending the episode clears everything tied to it: the key, the remembered meeting and the
  // prompt count. A value left behind could suppress or mislabel the next episode's prompt.
  EXPECT_FALSE(t.state.current_app);
  EXPECT_FALSE(t.state.remembered);
  EXPECT_EQ(t.state.prompts_in_episode, 0u);
  // The next sighting is a new episode with its own prompt.
  t.probes.set_users({both("zoom.exe")});
  // The new episode starts at 95 s and prompts at 115 s, the fifth step of this call.
  EXPECT_EQ(t.prompting_steps(5), std::vector<int>{5});
}

TEST(MeetingWatchTest, AHiddenTitleContinuesTheEpisodeWithoutPromptingUntilItReturns) {
  Timeline t;
  t.probes.set_users({both("chrome.exe")});
  t.probes.set_titles({"Meet – abc-defg-hij"});
  t.step(); // 5 s: the episode starts
  t.step();
  t.probes.set_titles({"Inbox"}); // another tab; the browser still holds both streams
  for (int i = 0; i < 4; ++i)     // 15 s .. 30 s: past 20 s, but a continuation never prompts
    EXPECT_FALSE(t.step());
  // The browser still holds its streams, so the time under another tab is not a gap, and the key
  // below stays that of the hidden meeting.
  EXPECT_FALSE(t.state.idle_since_ms);
  EXPECT_EQ(t.state.current_app, "chrome.exe|abc-defg-hij");
  // Streams gone as well: no continuation, the gap begins.
  t.probes.set_users({});
  EXPECT_FALSE(t.step());
  EXPECT_EQ(t.state.idle_since_ms, 35'000u);
  t.probes.set_users({both("chrome.exe")});
  t.probes.set_titles({"Meet – abc-defg-hij"});
  // Runs at 40 s, and the episode dates from 5 s, hence 35 s. The prompt held back while the title
  // was hidden comes as soon as the title returns.
  EXPECT_EQ(t.step(), (MeetingDetection{"Google Meet", 35, 1}));
}

TEST(MeetingWatchTest, TwoMeetingAppsAlternatingStartNewEpisodes) {
  Timeline t;
  for (int i = 0; i < 10; ++i) {
    t.probes.set_users({both(i % 2 == 0 ? "zoom.exe" : "teams.exe")});
    EXPECT_FALSE(t.step());
    // The app differs from the previous step's every time, so the start always equals the current
    // time and the elapsed time stays at 0, which is why no step prompts.
    EXPECT_EQ(t.state.episode_started_ms, 5'000u * (i + 1)) << i; // each step starts anew
  }
}

// ---- the cycle: switch, suppression, slot, event log ----------------------------------------

class MicWatchCycleTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Suppression and the prompt slot take no handle and outlive a fixture, so both are cleared
    // before each test; otherwise one test's result would depend on those before it.
    detail::reset_prompt_suppression_for_tests();
    detail::reset_meeting_prompt_slot_for_tests();
    // The environment points into this fixture, and the callbacks capture `this`, so a test can
    // flip `detection` between cycles and have the next cycle see it.
    env.probes = &t.probes;
    env.clock = &t.clock;
    env.detection_enabled = [this] { return detection; };
    env.recording = [] { return false; };
    env.present_prompt = [this](const std::string& service, std::uint32_t attempt) {
      presented.push_back(service + "#" + std::to_string(attempt));
    };
  }
  // Clears suppression again so that a test which leaves it on does not silence tests outside this
  // fixture.
  void TearDown() override { detail::reset_prompt_suppression_for_tests(); }

  // Returns the wait the watcher asks for but does not obey it: the clock moves 5 s per call even
  // when the answer is 30 s.
  std::chrono::seconds cycle() {
    t.clock.advance(5s);
    return micwatch_cycle(t.state, env);
  }
  // "kind detail" per line of the micwatch log.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    std::istringstream lines(testing::slurp(dir / "data" / "micwatch_events.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      // Each line is parsed on its own and the result is dereferenced unchecked, so the log must
      // hold one complete JSON object per line.
      const auto v = json::parse(line);
      out.push_back(v->at("kind").get<std::string>() + " " +
                    json::write(v->at("detail"), json::Style::Compact));
    }
    return out;
  }

  // Declared before `data_env`, whose initialiser needs the path, and therefore also destroyed
  // after it.
  testing::TempDir dir;
  testing::ScopedEnv data_env{"TESMERA_DATA_DIR", (dir / "data").string()};
  Timeline t;
  MicWatchEnv env;
  bool detection = true;
  std::vector<std::string> presented;
};

TEST_F(MicWatchCycleTest, ADuePromptIsLoggedStoredAndShown) {
  t.probes.set_users({both("zoom.exe")});
  EXPECT_EQ(get_meeting_prompt(), std::nullopt);
  EXPECT_EQ(cycle(), 5s); // an episode: look again in 5 s
  // Capturing starts after the first cycle, so only the four later cycles can add the line
  // expected at the end.
  platform::CapturedDiagnostics diagnostics;
  for (int i = 0; i < 4; ++i)
    cycle();
  EXPECT_EQ(presented, std::vector<std::string>{"Zoom#1"});
  EXPECT_EQ(events(), std::vector<std::string>{
                          R"(prompt_shown {"active_secs":20,"attempt":1,"service":"Zoom"})"});
  EXPECT_EQ(shell::detail::write_answer(get_meeting_prompt()),
            R"({"service":"Zoom","attempt":1,"holdSecs":30})");
  EXPECT_EQ(diagnostics.lines(),
            std::vector<std::string>{"[micwatch] 会議らしい状態を検知: Zoom (20秒継続 / 1回目)"});
}

TEST_F(MicWatchCycleTest, APromptDueWhileSuppressedIsOnlyLoggedAndUsesTheEpisode) {
  // Uses the timeline's clock, so the ten minutes are measured in the same time as the cycles.
  micwatch_suppress(10, std::nullopt, t.clock);
  t.probes.set_users({both("zoom.exe")});
  for (int i = 0; i < 5; ++i)
    cycle();
  // Zero minutes lifts the suppression, 25 s into the timeline, just after the prompt fell due.
  micwatch_suppress(0, std::nullopt, t.clock); // lifted during the same episode
  // Another 350 s of the same episode. The suppressed prompt counted as its one prompt, so lifting
  // the suppression does not bring it back.
  for (int i = 0; i < 70; ++i)
    cycle();
  EXPECT_EQ(presented, std::vector<std::string>{});
  EXPECT_EQ(get_meeting_prompt(), std::nullopt);
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(prompts_suppressed {"minutes":10,"status":null})",
                                      R"(prompt_suppressed {"attempt":1})", "prompts_resumed {}"}));
}

TEST_F(MicWatchCycleTest, DetectionOffRunsNoProbeAndKeepsTheState) {
  t.probes.set_users({both("zoom.exe")});
  cycle();
  cycle();
  const auto started = t.state.episode_started_ms;
  detection = false;
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(cycle(), 30s);
  // Both calls come from the two cycles before the switch; a cycle with detection off must return
  // before it reaches the probe.
  EXPECT_EQ(t.probes.audio_calls(), 2);
  EXPECT_EQ(t.state.episode_started_ms, started);
  // No probe ran, so no absence was seen and no gap began. Had the switched-off time counted as a
  // gap, the 50 s here would eat into the minute after which an episode ends.
  EXPECT_FALSE(t.state.idle_since_ms);
  EXPECT_EQ(t.state.current_app, "zoom.exe");
  // On again: the episode has lasted all along.
  detection = true;
  cycle();
  // The cycle at 65 s finds an episode begun at 5 s, already 60 s old, so it prompts at once.
  EXPECT_EQ(presented, std::vector<std::string>{"Zoom#1"});
}

// ---- names and titles -----------------------------------------------------------------------

TEST(MeetingNamesTest, ClassesAndDisplayNames) {
  struct Case {
    std::string name;
    // Executable names match in any case and identifiers may carry helper suffixes, but a bare
    // "zoom" matches nothing: the Linux name has to pass through the alias table first.
    MicAppClass kind;
    std::string shown; // display name of a meeting app
  } cases[] = {
      {"Zoom.exe", MicAppClass::MeetingApp, "Zoom"},
      {"us.zoom.xos.helper", MicAppClass::MeetingApp, "Zoom"},
      {"us.zoom.xos.helper.Renderer", MicAppClass::MeetingApp, "Zoom"},
      {"WebexMTA.exe", MicAppClass::MeetingApp, "Webex"},
      {"MS-Teams.exe", MicAppClass::MeetingApp, "Microsoft Teams"},
      {"com.google.meetings", MicAppClass::MeetingApp, "meetings"},
      {"com.microsoft.teams2", MicAppClass::MeetingApp, "Microsoft Teams"},
      {"CHROME.EXE", MicAppClass::Browser, ""},
      {"com.apple.WebKit.GPU", MicAppClass::Browser, ""},
      {"com.google.Chrome.helper", MicAppClass::Browser, ""},
      {".helper", MicAppClass::Other, ""},
      {"", MicAppClass::Other, ""},
      {"US.ZOOM.XOS", MicAppClass::Other, ""}, // identifiers are case-sensitive
      {"zoom", MicAppClass::Other, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_mic_app(c.name), c.kind) << c.name;
    // The display name is compared for meeting apps only; the other rows leave `shown` empty.
    if (c.kind == MicAppClass::MeetingApp) {
      EXPECT_EQ(meeting_app_display_name(c.name), c.shown) << c.name;
    }
  }
  // For a name without a display name of its own, ".exe" is dropped, or the part after the last
  // dot is taken, as with "meetings" above. When nothing follows the dot, the whole name is
  // returned rather than an empty one.
  EXPECT_EQ(meeting_app_display_name("Skype.exe"), "Skype");
  EXPECT_EQ(meeting_app_display_name("trailing."), "trailing.");
}

TEST(MeetingNamesTest, LinuxExecutableNamesMapOntoKnownNames) {
  // Matching is exact and case-sensitive: "chromium" is mapped, "Chromium" is not. Names without
  // an entry come back unchanged, the empty one included.
  const std::pair<const char*, const char*> cases[] = {
      {"chrome", "chrome.exe"},       {"chromium", "chrome.exe"},
      {"firefox-esr", "firefox.exe"}, {"zoom", "zoom.exe"},
      {"tesmera", "tesmera.exe"},     {"ffmpeg", "ffmpeg"},
      {"Chromium", "Chromium"},       {"", ""},
  };
  for (const auto& [linux_name, known] : cases)
    EXPECT_EQ(platform::meeting_app_alias(linux_name), known) << linux_name;
}

TEST(MeetingTitlesTest, MeetingCodesAndServicesFromTitles) {
  // A code is three, four and three letters joined by hyphens, reported in lower case. A letter
  // touching either end rules it out, a digit does not. A dot followed by two or three letters
  // reads as a domain and rules it out too, while one or five letters do not. A rejected candidate
  // does not end the search: in "xabc-defg-hij abc-defg-hiz" the second one is found.
  const std::pair<std::string, std::optional<TitleMatch>> cases[] = {
      {"Meet – abc-defg-hij", TitleMatch{"abc-defg-hij", "Google Meet"}},
      {"ABC-DEFG-HIJ", TitleMatch{"abc-defg-hij", "Google Meet"}},
      {"xabc-defg-hij", std::nullopt},
      {"abc-defg-hijk", std::nullopt},
      {"abc-defg-hij.com", std::nullopt},
      {"abc-defg-hij.co.jp", std::nullopt},
      {"abc-defg-hij.c", TitleMatch{"abc-defg-hij", "Google Meet"}},
      {"abc-defg-hij.", TitleMatch{"abc-defg-hij", "Google Meet"}},
      {"abc-defg-hij.abcde", TitleMatch{"abc-defg-hij", "Google Meet"}},
      {"1abc-defg-hij2", TitleMatch{"abc-defg-hij", "Google Meet"}},
      {"xabc-defg-hij abc-defg-hiz", TitleMatch{"abc-defg-hiz", "Google Meet"}},
      {"\u212Aab-defg-hij", TitleMatch{"kab-defg-hij", "Google Meet"}}, // Kelvin sign
      {"abc-defg-h\u0130j", std::nullopt}, // İ lower-cases to two code points
      {"Zoom Meeting", TitleMatch{std::nullopt, "Zoom"}},
      {"ZOOM ミーティング", TitleMatch{std::nullopt, "Zoom"}},
      {"Webex Meeting", TitleMatch{std::nullopt, "Webex"}},
      {"Webex", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe broken", std::nullopt},
  };
  for (const auto& [title, expected] : cases)
    EXPECT_EQ(meeting_from_window_title(title), expected) << title;
}

} // namespace
} // namespace tesmera::recording
