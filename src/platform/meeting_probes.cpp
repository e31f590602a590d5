#include "platform/meeting_probes.hpp"

#include <array>
#include <utility>

namespace tesmera::platform {

std::string meeting_app_alias(std::string_view exe_name) {
  // Executable names of the Linux builds of the programs the watcher knows.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kAliases{{
      {"chrome", "chrome.exe"},       {"google-chrome", "chrome.exe"},
      {"chromium", "chrome.exe"},     {"chromium-browser", "chrome.exe"},
      {"firefox", "firefox.exe"},     {"firefox-esr", "firefox.exe"},
      {"firefox-bin", "firefox.exe"}, {"msedge", "msedge.exe"},
      {"brave", "brave.exe"},         {"opera", "opera.exe"},
      {"vivaldi-bin", "vivaldi.exe"}, {"vivaldi", "vivaldi.exe"},
      {"zoom", "zoom.exe"},           {"zoom.real", "zoom.exe"},
      {"teams", "teams.exe"},         {"teams-for-linux", "teams.exe"},
      {"webex", "webex.exe"},         {"CiscoCollabHost", "webex.exe"},
      {"tesmera", "tesmera.exe"},
  }};
  for (const auto& [from, to] : kAliases)
    if (exe_name == from)
      return std::string(to);
  return std::string(exe_name);
}

} // namespace tesmera::platform
