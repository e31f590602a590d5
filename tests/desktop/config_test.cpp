// The outside-service settings, the page's policy and the manual clock.
#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "config/build_config.hpp"
#include "config/service_config.hpp"
#include "platform/clock.hpp"
#include "platform/diagnostics.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::config {
namespace {

using tesmera::testing::ScopedEnv;

// Sets environment variables and checks what is built from them: single settings, address origins,
// the page's policy and config object, and the app context with its diagnostics. The process
// environment is the state these tests share, so each ScopedEnv is made before the call that reads
// it and is held in a named variable until the checks are done. Expected values are mostly tables,
// and SCOPED_TRACE puts the failing row in the message. The last test needs no environment and
// drives a manual clock by hand.
TEST(ServiceConfigTest, EnvironmentWinsOverTheBuildDefault) {
  for (const SettingInfo& info : service_settings()) {
    SCOPED_TRACE(std::string(info.variable));
    const std::string name(info.variable);
    {
      // Here nullopt means an absent variable, which is not the same as an empty one. The inner
      // block ends this guard before the next one for the same name is made, so the two never
      // overlap.
      ScopedEnv unset(name.c_str(), std::nullopt);
      EXPECT_EQ(service_setting(info.setting), info.build_default);
    }
    ScopedEnv set(name.c_str(), "value of " + name);
    EXPECT_EQ(service_setting(info.setting), "value of " + name);
  }
  // The bytes 0xff and 0xfe cannot occur in UTF-8. The variable is set but is not text, and the
  // lookup has to fall back to the build default instead of passing the bytes on.
  ScopedEnv broken("TESMERA_BACKEND_URL", "\xff\xfe");
  EXPECT_EQ(service_setting(Setting::BackendUrl), kDefaultBackendUrl);
}

TEST(ServiceConfigTest, OriginsOfAddresses) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
    bool loopback;
  };
  const Case cases[] = {
      {"https://api.example.com/v1/x?y", "https://api.example.com", false},
      {"HTTPS://API.Example.com:8443", "https://api.example.com:8443", false},
      {"http://127.0.0.1:9099", "http://127.0.0.1:9099", true},
      {"http://localhost:9099/", "http://localhost:9099", true},
      {"http://[::1]:9099", "http://[::1]:9099", true},
      {"https://127.0.0.1:9099", "https://127.0.0.1:9099", false},
      {"http://user@127.0.0.1/", std::nullopt, false},
      {"ftp://example.com", std::nullopt, false},
      {"example.com", std::nullopt, false},
      {"https://a.com; script-src *", std::nullopt, false},
      {"http://host:12ab", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_origin(c.url), c.origin);
    EXPECT_EQ(is_loopback_http_url(c.url), c.loopback);
  }
}

TEST(ServiceConfigTest, PolicyAndPageConfigFollowTheSettings) {
  // The path "/base" tells two uses apart: the policy names only the origin, while the page's
  // config carries the whole address.
  ScopedEnv backend("TESMERA_BACKEND_URL", "https://api.example.com/base");
  ScopedEnv domain("TESMERA_IDENTITY_AUTH_DOMAIN", "login.example.com");
  ScopedEnv key("TESMERA_IDENTITY_API_KEY", "key-1");
  struct Case {
    const char* emulator;
    bool kept;
  };
  for (const Case c : {Case{"http://127.0.0.1:9099", true}, Case{"https://evil.example", false}}) {
    SCOPED_TRACE(c.emulator);
    ScopedEnv emulator("TESMERA_IDENTITY_EMULATOR", c.emulator);
    const std::string policy = content_security_policy("http://127.0.0.1:5000");
    EXPECT_NE(policy.find("connect-src 'self' https://api.example.com https://login.example.com"),
              std::string::npos)
        << policy;
    EXPECT_EQ(policy.find("http://127.0.0.1:9099") != std::string::npos, c.kept);
    EXPECT_EQ(policy.find("evil"), std::string::npos);
    // The address passed to content_security_policy turns up as a media source. The semicolon in
    // the search text makes sure that it is the last one in its directive.
    EXPECT_NE(policy.find("media-src 'self' blob: http://127.0.0.1:5000;"), std::string::npos);
    EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
    const json::Value page = page_config();
    EXPECT_EQ(page["backendUrl"], "https://api.example.com/base");
    EXPECT_EQ(page["identity"]["apiKey"], "key-1");
    // A refused emulator address reaches the page as an empty string under the same name, so the
    // entry is there in both cases.
    EXPECT_EQ(page["identity"]["emulatorUrl"], c.kept ? c.emulator : "");
  }
}

// The connect-src directive of a policy.
std::string connect_sources(const std::string& policy) {
  const auto at = policy.find("connect-src ");
  // Cuts from the directive's name up to its semicolon, which is left out. Without a later
  // semicolon, find gives npos and the count exceeds what is left, so substr takes the rest. A
  // policy without the directive gives an empty string.
  return at == std::string::npos ? "" : policy.substr(at, policy.find(';', at) - at);
}

TEST(ServiceConfigTest, PolicyNamesTheIdentityKitHostsForADeploymentOnly) {
  ScopedEnv backend("TESMERA_BACKEND_URL", "https://api.example.com");
  ScopedEnv domain("TESMERA_IDENTITY_AUTH_DOMAIN", "login.example.com");
  const std::string base = "connect-src 'self' https://api.example.com https://login.example.com";
  // The leading space lets this be appended to the base list as it stands.
  const std::string kit =
      " https://identitytoolkit.googleapis.com https://securetoken.googleapis.com";
  struct Case {
    const char* key;
    const char* emulator;
    std::string connect_src;
  };
  // The two kit hosts are expected only with a key set and no usable emulator. A loopback emulator
  // takes their place, and without a key neither host is listed.
  const Case cases[] = {
      {"key-1", "", base + kit},
      {"key-1", "http://127.0.0.1:9099", base + " http://127.0.0.1:9099"},
      // The page ignores an emulator off the loopback, and so talks to the kit's own hosts.
      {"key-1", "https://emulator.example.com", base + kit},
      {"", "", base},
      {"", "http://127.0.0.1:9099", base + " http://127.0.0.1:9099"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.emulator);
    ScopedEnv key("TESMERA_IDENTITY_API_KEY", c.key);
    ScopedEnv emulator("TESMERA_IDENTITY_EMULATOR", c.emulator);
    // The whole directive is compared, so one host too many fails as surely as a missing one.
    EXPECT_EQ(connect_sources(content_security_policy()), c.connect_src);
  }
}

TEST(AppContextTest, StartNamesEveryMissingOrDroppedSignInSettingNeverItsValue) {
  // Without a home folder no context is built at all, which would hide the messages under test.
  ScopedEnv home("HOME", "/home/someone");
  struct Case {
    const char* key;
    const char* domain;
    const char* project;
    const char* app;
    const char* site;
    std::vector<std::string> lines;
  };
  // A key of the page's shape (39 letters, digits, "-" and "_"), and values no line may show.
  const char* key = "secretKey-0123456789_abcdefghijklmnopqr";
  const std::string prefix = "[identity] sign-in is not set up completely: ";
  const std::string bad_key =
      R"(TESMERA_IDENTITY_API_KEY is not 39 letters, digits, "-" or "_" and is ignored)";
  const std::string bad_site =
      "TESMERA_SITE_URL is not an https origin without a path or trailing slash and is ignored";
  // At most one line is expected per start. It lists unset names in a fixed order (site, key,
  // domain, project, app), then dropped values, joined by "; ". One name takes "is not set",
  // several take "are not set". Nothing is said when all four identity settings are blank, even if
  // the site is given. A site must match exactly: a capital letter, a trailing slash or ":443"
  // drops it, while http is accepted on the loopback.
  const Case cases[] = {
      {key,
       "",
       "p",
       "a",
       "https://s.example.com",
       {prefix + "TESMERA_IDENTITY_AUTH_DOMAIN is not set"}},
      {"",
       "secret.example.com",
       "p",
       "a",
       "https://s.example.com",
       {prefix + "TESMERA_IDENTITY_API_KEY is not set"}},
      // The four identity settings without the site: the mailed link would lead nowhere.
      {key, "secret.example.com", "p", "a", "", {prefix + "TESMERA_SITE_URL is not set"}},
      {key,
       "secret.example.com",
       "",
       "",
       "",
       {prefix + "TESMERA_SITE_URL, TESMERA_IDENTITY_PROJECT_ID, TESMERA_IDENTITY_APP_ID "
                 "are not set"}},
      {"",
       "",
       "p",
       "",
       "",
       {prefix + "TESMERA_SITE_URL, TESMERA_IDENTITY_API_KEY, "
                 "TESMERA_IDENTITY_AUTH_DOMAIN, TESMERA_IDENTITY_APP_ID "
                 "are not set"}},
      // Blanks are not a setting.
      {key,
       " ",
       "p",
       "\t",
       "https://s.example.com",
       {prefix + "TESMERA_IDENTITY_AUTH_DOMAIN, TESMERA_IDENTITY_APP_ID are not set"}},
      {"  ", "  ", " ", " ", "https://s.example.com", {}},
      // Values the page drops, named beside what is not set.
      {"secret-key", "secret.example.com", "p", "a", "https://s.example.com", {prefix + bad_key}},
      {key, "secret.example.com", "p", "a", "https://s.example.com/", {prefix + bad_site}},
      {key, "secret.example.com", "p", "a", "http://s.example.com", {prefix + bad_site}},
      {key, "secret.example.com", "p", "a", "https://s.example.com/start", {prefix + bad_site}},
      {key, "secret.example.com", "p", "a", "https://s.example.com:443", {prefix + bad_site}},
      {key,
       "secret.example.com",
       "p",
       "",
       "https://S.example.com",
       {prefix + "TESMERA_IDENTITY_APP_ID is not set; " + bad_site}},
      {"secretKey-0123456789_abcdefghijklmnopqrX",
       "secret.example.com",
       "p",
       "a",
       "https://s.example.com/",
       {prefix + bad_key + "; " + bad_site}},
      {key, "secret.example.com", "p", "a", "https://s.example.com", {}},
      {key, "secret.example.com", "p", "a", "http://127.0.0.1:8080", {}},
      // No sign-in wanted: a site address alone serves downloads and the change log.
      {"", "", "", "", "https://s.example.com", {}},
      {"", "", "", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.domain + " / " + c.project + " / " + c.app + " / " +
                 c.site);
    ScopedEnv key_env("TESMERA_IDENTITY_API_KEY", c.key);
    ScopedEnv domain("TESMERA_IDENTITY_AUTH_DOMAIN", c.domain);
    ScopedEnv project("TESMERA_IDENTITY_PROJECT_ID", c.project);
    ScopedEnv app("TESMERA_IDENTITY_APP_ID", c.app);
    ScopedEnv site("TESMERA_SITE_URL", c.site);
    // Made before the build so that it catches the message, and anew for each case so that lines
    // of an earlier case do not count.
    platform::CapturedDiagnostics said;
    // Incomplete sign-in settings are only reported; the context is still built.
    ASSERT_TRUE(build_app_context(config::page_assets()));
    EXPECT_EQ(said.lines(), c.lines);
    // The keys, the domains and the sites off the loopback contain one of these words and the
    // fixed message texts contain neither, so a match means that a value got into the line.
    for (const std::string& line : said.lines())
      for (const char* secret : {"secret", "example"})
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST(AppContextTest, MainWindowAndFileScope) {
  ScopedEnv home("HOME", "/home/someone");
  auto context = build_app_context(config::page_assets());
  ASSERT_TRUE(context);
  EXPECT_EQ(context->identifier, "com.tesmera.desktop");
  EXPECT_EQ(context->main_window.title, "Tesmera");
  EXPECT_EQ(context->main_window.width, 960);
  EXPECT_EQ(context->main_window.min_height, 500);
  // The comparison covers order as well. All roots but /tmp are derived from HOME.
  EXPECT_EQ(context->local_file_roots,
            (std::vector<std::string>{"/home/someone/.tesmera", "/home/someone/Documents",
                                      "/home/someone/Music", "/home/someone/Desktop",
                                      "/home/someone/Downloads", "/tmp"}));
  EXPECT_FALSE(build_app_context({})); // a program without its page
  // Hides the HOME set above for the rest of the test; the build must then fail although the page
  // assets are present.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(build_app_context(config::page_assets()));
}

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
  platform::ManualClock clock;
  const auto mono = clock.monotonic_now();
  const auto secs = clock.unix_seconds();
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.monotonic_now() - mono, std::chrono::milliseconds(1500));
  // Only whole seconds count: 1500 ms adds one. This relies on the clock starting less than half a
  // second past a full second, or the sum would carry to two.
  EXPECT_EQ(clock.unix_seconds(), secs + 1);
  // A wall time before 1970 has to read as 0, because -5 in an unsigned count would wrap to a huge
  // number. The monotonic reading must not follow the wall clock, so it still shows 1500 ms below.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  EXPECT_EQ(clock.unix_seconds(), 0u);
  EXPECT_EQ(clock.monotonic_now() - mono, std::chrono::milliseconds(1500));
}

} // namespace
} // namespace tesmera::config
