// The desktop application: a window showing the page, the tray, and the commands behind them.
#include <string>
#include <vector>

#include "shell/application.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return tesmera::shell::run_application(args);
}
