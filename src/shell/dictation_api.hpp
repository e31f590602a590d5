// Dictation exists only on another desktop platform; here its commands give fixed answers.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "json/json.hpp"

namespace tesmera::shell {

// Answer of dictation_status and dictation_set_active: what this platform always says.
struct DictationStatus {
  bool supported = false;
  bool active = false;
  std::string accessibility = "unknown";
  bool listeningForKey = false;
  bool globeKeyBusy = false;
};

} // namespace tesmera::shell

template <> struct tesmera::json::Record<tesmera::shell::DictationStatus> {
  using T = tesmera::shell::DictationStatus;
  static constexpr std::string_view name = "DictationStatus";
  static constexpr auto fields = std::make_tuple(
      required("supported", &T::supported), required("active", &T::active),
      required("accessibility", &T::accessibility),
      required("listeningForKey", &T::listeningForKey), required("globeKeyBusy", &T::globeKeyBusy));
};
