/*
 * Sorts a URL by its scheme alone, except for the page scheme, whose host must match too.
 */
#include "platform/desktop_app.hpp"

#include <algorithm>
#include <cctype>

namespace tesmera::platform {

Navigation classify_navigation(std::string_view url, std::string_view scheme) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return Navigation::Refuse;
  std::string given(url.substr(0, colon));
  // Makes HTTPS: match https; `scheme` is compared as given, so it must be lower case.
  std::transform(given.begin(), given.end(), given.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (given == scheme) {
    // The closing slash keeps out hosts that merely start with localhost.
    constexpr std::string_view kOwnHost = "://localhost/";
    return url.substr(colon, kOwnHost.size()) == kOwnHost ? Navigation::Load : Navigation::Refuse;
  }
  if (given == "http" || given == "https" || given == "mailto" || given == "tel")
    return Navigation::OpenExternal;
  return Navigation::Refuse;
}

} // namespace tesmera::platform
