#include "config/app_context.hpp"

#include "config/build_config.hpp"
#include "config/identity_kit_origins.hpp"
#include "config/service_config.hpp"
#include "platform/diagnostics.hpp"
#include "platform/process.hpp"

namespace tesmera::config {
namespace {

// Adds `source` to the end of the directive `name` of `policy`.
void add_source(std::string& policy, std::string_view name, const std::string& source) {
  const std::string key = std::string(name) + " ";
  auto at = policy.find(key);
  if (at == std::string::npos)
    return;
  auto end = policy.find(';', at);
  if (end == std::string::npos)
    end = policy.size();
  if (policy.substr(at, end - at).find(" " + source) != std::string::npos)
    return;
  policy.insert(end, " " + source);
}

} // namespace

std::string content_security_policy(const std::string& extra_media_origin) {
  std::string policy(kContentSecurityPolicy);
  while (!policy.empty() && (policy.back() == '\n' || policy.back() == ' '))
    policy.pop_back();
  if (auto origin = url_origin(service_setting(Setting::BackendUrl)))
    add_source(policy, "connect-src", *origin);
  const std::string domain = service_setting(Setting::IdentityAuthDomain);
  if (auto origin =
          url_origin(domain.find("://") == std::string::npos ? "https://" + domain : domain))
    add_source(policy, "connect-src", *origin);
  // The kit talks either to the loopback emulator of the tests or, in a deployment, to its own
  // hosts; the page hands it the same emulator address (page_config) or none.
  const std::string emulator = service_setting(Setting::IdentityEmulator);
  if (is_loopback_http_url(emulator)) {
    if (auto origin = url_origin(emulator))
      add_source(policy, "connect-src", *origin);
  } else if (!service_setting(Setting::IdentityApiKey).empty()) {
    for (std::string_view origin : kIdentityKitOrigins)
      add_source(policy, "connect-src", std::string(origin));
  }
  if (!extra_media_origin.empty()) {
    add_source(policy, "media-src", extra_media_origin);
    add_source(policy, "img-src", extra_media_origin);
  }
  return policy;
}

std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> page) {
  AppContext context;
  context.assets = EmbeddedAssetTable(page);
  context.version = kAppVersion;
  if (context.assets.assets().empty())
    return std::unexpected("the page's files are missing from the program");
  auto home = platform::env_text("HOME");
  if (!home || home->empty())
    return std::unexpected("the home folder is unknown (HOME is not set)");
  for (const char* sub : {"/.tesmera", "/Documents", "/Music", "/Desktop", "/Downloads"})
    context.local_file_roots.push_back(*home + sub);
  context.local_file_roots.push_back("/tmp");
  context.update_url = service_setting(Setting::UpdateUrl);
  context.update_pubkey = service_setting(Setting::UpdatePubkey);
  context.content_security_policy = content_security_policy();
  // Once a start: with part of the sign-in settings, or a value of a shape the page drops,
  // nobody can sign in, and the page only says that the mail could not be sent. The variables'
  // names only, never a value.
  if (const auto problems = sign_in_setting_problems(); !problems.empty())
    platform::diagnostic_line("identity", sign_in_problems_text(problems));
  return context;
}

} // namespace tesmera::config
