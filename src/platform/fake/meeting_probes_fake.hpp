// Test stand-in for the meeting watcher's probes: scripted audio users and window titles, and
// counts of how often each was asked.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/meeting_probes.hpp"

namespace tesmera::platform {

// Answers from two lists that the test sets, handing out copies made under one mutex, so a setter
// on another thread can't change a list that a caller is still reading. Both queries count
// themselves before answering, and the setters leave the counters as they are.
class FakeMeetingProbes final : public MeetingProbes {
public:
  std::vector<AudioUser> list_audio_users(bool names_for_capture_only) override {
    std::lock_guard lock(mutex_);
    ++audio_calls_;
    std::vector<AudioUser> out = users_;
    // Names are cleared in the copy alone, so a later call with false still gets them. A user
    // without the mic stays in the list, just nameless.
    if (names_for_capture_only)
      for (AudioUser& u : out)
        if (!u.uses_mic)
          u.exe_name.reset();
    return out;
  }
  std::vector<std::string> window_titles() override {
    std::lock_guard lock(mutex_);
    ++title_calls_;
    return titles_;
  }

  void set_users(std::vector<AudioUser> users) {
    std::lock_guard lock(mutex_);
    users_ = std::move(users);
  }
  void set_titles(std::vector<std::string> titles) {
    std::lock_guard lock(mutex_);
    titles_ = std::move(titles);
  }
  int audio_calls() const {
    std::lock_guard lock(mutex_);
    return audio_calls_;
  }
  int title_calls() const {
    std::lock_guard lock(mutex_);
    return title_calls_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<AudioUser> users_;
  std::vector<std::string> titles_;
  int audio_calls_ = 0;
  int title_calls_ = 0;
};

} // namespace tesmera::platform
