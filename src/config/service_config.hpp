// Settings of the outside services (addresses, keys, the identity service the page signs in
// with, the updater). Each is read from its environment variable and, when that is unset or
// not valid UTF-8, falls back to the default the build was configured with (empty unless the
// CMake cache variable TESMERA_DEFAULT_<NAME> was given). Read afresh on every call.
//
// This is the one lookup of these values: the .env writer, the page's configuration, the
// processing client and the pipeline all go through it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace tesmera::config {

enum class Setting {
  ProcessingUrl,      // TESMERA_PROCESSING_URL
  BackendUrl,         // TESMERA_BACKEND_URL
  AppToken,           // TESMERA_APP_TOKEN (secret: never logged or shown)
  CaFile,             // TESMERA_CA_FILE
  SiteUrl,            // TESMERA_SITE_URL
  IdentityApiKey,     // TESMERA_IDENTITY_API_KEY
  IdentityAuthDomain, // TESMERA_IDENTITY_AUTH_DOMAIN
  IdentityProjectId,  // TESMERA_IDENTITY_PROJECT_ID
  IdentityAppId,      // TESMERA_IDENTITY_APP_ID
  IdentityEmulator,   // TESMERA_IDENTITY_EMULATOR (loopback only; for tests)
  UpdateUrl,          // TESMERA_UPDATE_URL
  UpdatePubkey,       // TESMERA_UPDATE_PUBKEY
};

struct SettingInfo {
  Setting setting;
  std::string_view variable;
  std::string_view build_default;
};

// Every setting with its variable name and build default, in the enum's order.
std::span<const SettingInfo> service_settings();

// The environment's value, else the build default.
std::string service_setting(Setting setting);

// "scheme://host[:port]" of an http or https address; nullopt for anything else (no host, a
// user part, another scheme).
std::optional<std::string> url_origin(std::string_view url);

// True for an http address whose host is 127.0.0.1, [::1] or localhost.
bool is_loopback_http_url(std::string_view url);

// A sign-in setting that keeps the page from signing in: its variable and why, never its value.
struct SignInSettingProblem {
  std::string_view variable;
  enum class Why {
    NotSet,     // unset, empty or only blanks
    BadApiKey,  // not 39 letters, digits, "-" or "_": the page drops it
    BadSiteUrl, // not exactly an https origin (a path, a trailing slash, http: off loopback)
  } why;
};

// What keeps sign-in from working, once any identity setting is given (API key, sign-in domain,
// project id, application id; blanks count as not given): each of those four and the site
// address (whose callback page the mailed link leads to) that is not set, in the table's order,
// then an API key and a site address of a shape the page drops. Empty when none of the four is
// given (no sign-in wanted) or when nothing is wrong.
std::vector<SignInSettingProblem> sign_in_setting_problems();

// The start-up line's text for `problems` (not empty): "sign-in is not set up completely: " and
// the variables not set, then each value the page drops with what it should be.
std::string sign_in_problems_text(const std::vector<SignInSettingProblem>& problems);

// What the page receives as `config` through the bridge:
//   {"backendUrl", "siteUrl",
//    "identity": {"apiKey", "authDomain", "projectId", "appId", "emulatorUrl"}}
// every value a text (empty when unset); an emulator address that is not loopback http is
// passed as empty.
json::Value page_config();

} // namespace tesmera::config
