// What the meeting watcher looks at on the desktop: which programs hold an active recording
// stream on the default microphone and an active playback stream on the default speakers, and
// the titles of the desktop's top-level windows.
//
// The real probes (linux/meeting_probes_linux.cpp) ask the sound server (PulseAudio, or
// PipeWire's PulseAudio service) and the X display, each over a connection of their own; the
// fake (fake/meeting_probes_fake.hpp) answers scripted lists.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tesmera::platform {

// One process that holds audio streams.
struct AudioUser {
  std::optional<std::string> exe_name; // the process's name, as classify_mic_app knows it
  bool uses_mic = false;               // an active recording stream on the default source
  bool uses_speaker = false;           // an active playback stream on the default sink

  bool operator==(const AudioUser&) const = default;
};

class MeetingProbes {
public:
  virtual ~MeetingProbes() = default;
  // One entry per process with an active stream on a default device. Names are looked up only
  // for processes with a recording stream when `names_for_capture_only` is true. No sound
  // server, or one that does not answer in time, gives an empty list.
  virtual std::vector<AudioUser> list_audio_users(bool names_for_capture_only) = 0;
  // Titles of the desktop's application windows (minimised ones included), empty ones left
  // out. No display gives none.
  virtual std::vector<std::string> window_titles() = 0;
};

// The probes of this desktop.
MeetingProbes& system_meeting_probes();

// How long one audio probe may take before it gives up with an empty list.
inline constexpr std::chrono::milliseconds kAudioProbeTimeout{2000};

// The file name of the process's executable ("/proc/PID/exe"; a " (deleted)" mark dropped);
// nullopt when it cannot be read (the process ended, or belongs to another user).
std::optional<std::string> process_image_name(pid_t pid);

// The name under which the watcher knows a program, for this system's executable names: the
// browsers and meeting programs are known by the names of their Windows builds ("chromium" →
// "chrome.exe"). Names not in the table are answered unchanged.
std::string meeting_app_alias(std::string_view exe_name);

} // namespace tesmera::platform
