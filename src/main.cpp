// The desktop application: a window showing the page, the tray, and the commands behind them.
#include <string>
#include <utility>
#include <vector>

#include "shell/application.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  tesmera::shell::RunOptions options;
  options.build_context = [] {
    return tesmera::config::build_app_context(tesmera::config::page_assets());
  };
  return tesmera::shell::run_application(args, std::move(options));
}
