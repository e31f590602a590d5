// Links of the tesmera scheme: the launch's own arguments, a second launch's command line, and
// what they leave for the page (the sign-in link, the access-request id).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/managed_state.hpp"

namespace tesmera::shell {

// The parts of an absolute URL this program looks at. The scheme is lower-cased; the host of
// http/https is lower-cased, any other scheme's host keeps its letter case. `query` is the raw
// text between "?" and "#" (absent without "?").
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::string> query;
};

std::optional<ParsedUrl> parse_url(std::string_view text);

// application/x-www-form-urlencoded pairs: split at "&", key and value at the first "=", "+"
// read as a space, percent sequences decoded in both; empty pieces skipped.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

// Appends "deep_link" {"host": "auth"|"oauth"|"other", "cold": cold}.
void log_deep_link(const ParsedUrl& url, bool cold);

// The sign-in link as the identity service's page would receive it: `tesmera://auth?link=`
// wrappers removed (the last "link" value of each), as many as there are.
std::string unwrap_sign_in_link(std::string_view link);

// True when the unwrapped link is an https address on the identity service's sign-in domain
// (`auth_domain`, compared without letter case; an empty domain accepts none) or, when
// `emulator` is a loopback http address, an address of the emulator's origin.
bool is_accepted_sign_in_link(std::string_view link, std::string_view auth_domain,
                              std::string_view emulator);

// tesmera://auth?link=…: keeps, announces ("auth-link-received") and shows "main" for a link the
// identity service would have sent (TESMERA_IDENTITY_AUTH_DOMAIN, TESMERA_IDENTITY_EMULATOR);
// other links of the host are only logged by the caller. Without a sign-in domain, the first
// link dropped in a run writes one diagnostic line naming the missing setting (never the link).
void handle_auth_link(AppHandle& app, const ParsedUrl& url);
// tesmera://oauth?request=…: keeps the id, announces "oauth-approve-request", shows "main".
void handle_oauth_request_link(AppHandle& app, const ParsedUrl& url);

// ASCII letter, digit, "-" or "_".
bool is_request_id_char(char c);

// Takes the kept value out (absent afterwards); a poisoned record answers absent and keeps it.
std::optional<std::string> take_pending_value(PendingValue& pending);

// Each URL in order: logged with `cold`, then given to both handlers. Texts that do not parse
// are skipped.
void handle_deep_link_urls(AppHandle& app, const std::vector<std::string>& urls, bool cold);

// A second launch: forwards a single argument that parses with the tesmera scheme as a deep
// link, logs "second_instance" {"url": …} and brings "main" forward.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

} // namespace tesmera::shell
