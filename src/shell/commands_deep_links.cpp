// The values deep links leave for the page, taken once each.
#include "shell/deep_links.hpp"
#include "shell/register_commands.hpp"

namespace tesmera::shell {

void register_deep_link_commands(CommandRegistry& r) {
  r.add("take_pending_auth_link",
        [](PendingAuthLink& pending) { return take_pending_value(pending); });
  r.add("take_pending_oauth_request",
        [](PendingOAuthRequest& pending) { return take_pending_value(pending); });
}

} // namespace tesmera::shell
