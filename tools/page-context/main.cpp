// tesmera-page-context
//
// Prints, as one line of JSON, what the shell gives every window of the page under the current
// environment (the TESMERA_* service settings): {"policy": the content-security policy,
// "config": window.__TESMERA__.config}. The page's browser flows serve the page with these to
// test it as a deployment would run it; the policy leaves out the loopback media server's
// origin, which only a running program has.
#include <cstdio>
#include <string>

#include "config/app_context.hpp"
#include "config/service_config.hpp"
#include "json/json.hpp"

int main(int argc, char**) {
  if (argc != 1) {
    std::fputs("usage: tesmera-page-context\n", stderr);
    return 2;
  }
  using namespace tesmera;
  json::Value out = json::Value::object();
  out["policy"] = config::content_security_policy();
  out["config"] = config::page_config();
  const std::string line = json::write(out, json::Style::Compact) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
