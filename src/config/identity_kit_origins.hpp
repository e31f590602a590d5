// The identity kit's own service hosts, which the page's connect-src must name beside the
// policy of content_security_policy.txt whenever the page signs in against the real service.
//
// They are not settings of ours: the kit (npm `firebase`, pinned in ui/package.json and used by
// ui/src/identity/sdkIdentity.ts) calls them by these fixed names. Check them against the kit
// whenever its version changes: a host the policy leaves out is refused inside the page, and
// every sign-in fails.
#pragma once

#include <array>
#include <string_view>

namespace tesmera::config {

inline constexpr std::array<std::string_view, 2> kIdentityKitOrigins = {
    // Sends the sign-in link, signs in with it and looks up the account.
    "https://identitytoolkit.googleapis.com",
    // Renews the ID token.
    "https://securetoken.googleapis.com",
};

} // namespace tesmera::config
