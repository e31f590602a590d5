// The desktop application: a window showing the page, the tray, and the commands behind them.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "config/build_config.hpp"
#include "shell/application.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 2 && args[1] == "--version") {
    std::printf("Tesmera %s\n", tesmera::config::kAppVersion);
    return 0;
  }
  tesmera::shell::RunOptions options;
  options.build_context = [] {
    return tesmera::config::build_app_context(tesmera::config::page_assets());
  };
  return tesmera::shell::run_application(args, std::move(options));
}
