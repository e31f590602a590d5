/*
 * Resolves each setting from the environment or its table row, and judges the values sign-in
 * depends on. Address checks share one parser, split_http_url: url_origin rebuilds an origin from
 * its parts, is_loopback_http_url looks at scheme and host, and is_site_origin compares the
 * rebuilt origin with the text given. sign_in_setting_problems applies these tests and returns a
 * list that sign_in_problems_text turns into one line. page_config applies only the loopback test
 * and otherwise hands values on unjudged.
 */
#include "config/service_config.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "config/build_config.hpp"
#include "platform/process.hpp"

namespace tesmera::config {
namespace {

// service_setting indexes this table with the enum's number, so the rows must stay in the order of
// Setting. A row out of place would silently read another setting's variable.
constexpr std::array<SettingInfo, 12> kSettings{{
    {Setting::ProcessingUrl, "TESMERA_PROCESSING_URL", kDefaultProcessingUrl},
    {Setting::BackendUrl, "TESMERA_BACKEND_URL", kDefaultBackendUrl},
    {Setting::AppToken, "TESMERA_APP_TOKEN", kDefaultAppToken},
    {Setting::CaFile, "TESMERA_CA_FILE", kDefaultCaFile},
    {Setting::SiteUrl, "TESMERA_SITE_URL", kDefaultSiteUrl},
    {Setting::IdentityApiKey, "TESMERA_IDENTITY_API_KEY", kDefaultIdentityApiKey},
    {Setting::IdentityAuthDomain, "TESMERA_IDENTITY_AUTH_DOMAIN", kDefaultIdentityAuthDomain},
    {Setting::IdentityProjectId, "TESMERA_IDENTITY_PROJECT_ID", kDefaultIdentityProjectId},
    {Setting::IdentityAppId, "TESMERA_IDENTITY_APP_ID", kDefaultIdentityAppId},
    {Setting::IdentityEmulator, "TESMERA_IDENTITY_EMULATOR", kDefaultIdentityEmulator},
    {Setting::UpdateUrl, "TESMERA_UPDATE_URL", kDefaultUpdateUrl},
    {Setting::UpdatePubkey, "TESMERA_UPDATE_PUBKEY", kDefaultUpdatePubkey},
}};

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct UrlParts {
  std::string scheme;
  std::string host; // as written, brackets of an IPv6 address included
  std::string port; // empty when none
};

std::optional<UrlParts> split_http_url(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos)
    return std::nullopt;
  UrlParts parts;
  parts.scheme = lower(url.substr(0, colon));
  if (parts.scheme != "http" && parts.scheme != "https")
    return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  // With none of these characters present the search gives npos, and substr then keeps the whole
  // rest.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty() || rest.find('@') != std::string_view::npos)
    return std::nullopt;
  std::string_view host = rest;
  std::string_view port;
  // An IPv6 address holds colons itself, so the port is looked for only after the closing bracket.
  // Without brackets the first colon splits: "fe80::1" leaves ":1" as the port, which the digit
  // test refuses.
  if (rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto c = rest.find(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
  }
  if (host.empty())
    return std::nullopt;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return std::nullopt;
  // With the scheme fixed and the port all digits, this test keeps blanks, quotes, commas and
  // semicolons out of every origin url_origin returns.
  for (char c : host)
    if (std::isspace(static_cast<unsigned char>(c)) || c == ';' || c == '\'' || c == '"' ||
        c == ',')
      return std::nullopt;
  parts.host = lower(host);
  parts.port = std::string(port);
  return parts;
}

} // namespace

std::span<const SettingInfo> service_settings() {
  return kSettings;
}

std::string service_setting(Setting setting) {
  // Safe as an index only while the table has one row for each enumerator, in enum order.
  const SettingInfo& info = kSettings[static_cast<std::size_t>(setting)];
  const std::string variable(info.variable);
  if (auto value = platform::env_text(variable.c_str()))
    return *value;
  return std::string(info.build_default);
}

std::optional<std::string> url_origin(std::string_view url) {
  auto parts = split_http_url(url);
  if (!parts)
    return std::nullopt;
  std::string origin = parts->scheme + "://" + parts->host;
  if (!parts->port.empty())
    origin += ":" + parts->port;
  return origin;
}

bool is_loopback_http_url(std::string_view url) {
  auto parts = split_http_url(url);
  return parts && parts->scheme == "http" &&
         (parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]");
}

namespace {

// True for an empty text too, as all_of holds over no characters; unset and blank settings are
// thus treated alike.
bool blank(std::string_view value) {
  return std::ranges::all_of(value,
                             [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// The page's own test of a web API key of the identity service.
bool is_identity_api_key(std::string_view key) {
  return key.size() == 39 && std::ranges::all_of(key, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

// The page's own test of the site address: exactly an origin, over https or on a loopback host
// over http (url_origin lower-cases, so a host in capitals fails as it does in the page).
bool is_site_origin(std::string_view url) {
  const auto origin = url_origin(url);
  if (!origin || *origin != url)
    return false;
  if (origin->ends_with(":443") && origin->starts_with("https:"))
    return false; // the page's URL drops a default port, and then it is no longer the text
  return origin->starts_with("https://") ||
         (is_loopback_http_url(url) && !origin->ends_with(":80"));
}

} // namespace

// Works in two passes, absent values first and malformed ones second. With only a ten-letter API
// key given, the result is the site address, sign-in domain, project id and application id as
// NotSet, then the key as BadApiKey.
std::vector<SignInSettingProblem> sign_in_setting_problems() {
  using Why = SignInSettingProblem::Why;
  constexpr Setting kIdentity[] = {Setting::IdentityApiKey, Setting::IdentityAuthDomain,
                                   Setting::IdentityProjectId, Setting::IdentityAppId};
  // A site address alone does not count as wanting sign-in, since it is not among these four.
  if (std::ranges::all_of(kIdentity, [](Setting s) { return blank(service_setting(s)); }))
    return {};
  std::vector<SignInSettingProblem> problems;
  for (const SettingInfo& info : kSettings) {
    const bool needed = info.setting == Setting::SiteUrl ||
                        std::ranges::find(kIdentity, info.setting) != std::end(kIdentity);
    if (needed && blank(service_setting(info.setting)))
      problems.push_back({info.variable, Why::NotSet});
  }
  // The blank test keeps a missing key from being listed a second time as malformed; the site
  // address below is handled the same way.
  const std::string key = service_setting(Setting::IdentityApiKey);
  if (!blank(key) && !is_identity_api_key(key))
    problems.push_back(
        {kSettings[static_cast<std::size_t>(Setting::IdentityApiKey)].variable, Why::BadApiKey});
  const std::string site = service_setting(Setting::SiteUrl);
  if (!blank(site) && !is_site_origin(site))
    problems.push_back(
        {kSettings[static_cast<std::size_t>(Setting::SiteUrl)].variable, Why::BadSiteUrl});
  return problems;
}

// Collects the two kinds separately, because unset names share one verb while each dropped value
// gets its own clause. Two unset names and a bad key read "A, B are not set; C is not 39
// letters...".
std::string sign_in_problems_text(const std::vector<SignInSettingProblem>& problems) {
  using Why = SignInSettingProblem::Why;
  std::string unset;
  std::size_t unset_count = 0;
  std::string dropped;
  for (const SignInSettingProblem& p : problems) {
    if (p.why == Why::NotSet) {
      unset += (unset.empty() ? "" : ", ") + std::string(p.variable);
      ++unset_count;
      continue;
    }
    // Whatever is neither NotSet nor BadApiKey gets the site address wording, so a new Why value
    // needs its own branch here.
    dropped += (dropped.empty() ? "" : "; ") + std::string(p.variable) +
               (p.why == Why::BadApiKey
                    ? " is not 39 letters, digits, \"-\" or \"_\" and is ignored"
                    : " is not an https origin without a path or trailing slash and is ignored");
  }
  std::string text = "sign-in is not set up completely: ";
  if (unset_count > 0)
    text += unset + (unset_count == 1 ? " is" : " are") + " not set";
  if (unset_count > 0 && !dropped.empty())
    text += "; ";
  return text + dropped;
}

json::Value page_config() {
  std::string emulator = service_setting(Setting::IdentityEmulator);
  if (!is_loopback_http_url(emulator))
    emulator.clear();
  json::Value identity = json::Value::object();
  identity["apiKey"] = service_setting(Setting::IdentityApiKey);
  identity["authDomain"] = service_setting(Setting::IdentityAuthDomain);
  identity["projectId"] = service_setting(Setting::IdentityProjectId);
  identity["appId"] = service_setting(Setting::IdentityAppId);
  identity["emulatorUrl"] = emulator;
  // Only settings named here reach the page. The application token must stay out, as it is never
  // to be shown.
  json::Value config = json::Value::object();
  config["backendUrl"] = service_setting(Setting::BackendUrl);
  config["siteUrl"] = service_setting(Setting::SiteUrl);
  config["identity"] = std::move(identity);
  return config;
}

} // namespace tesmera::config
