// The web view's context menu in a real window of an installed copy: a right click on the page
// itself, where the only entries would go back, forward or reload, shows no menu; one in a text
// field shows the editing menu.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "real_desktop.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace tesmera::shell {
namespace {

using namespace real;
using namespace std::chrono_literals;

class ContextMenuRealTest : public RealDesktopCase {};

// Pixels of the screen rectangle that are not the page's colour.
int foreign_pixels(int x, int y, int width, int height) {
  const std::string text = capture({"import", "-window", "root", "-crop",
                                    std::to_string(width) + "x" + std::to_string(height) + "+" +
                                        std::to_string(x) + "+" + std::to_string(y),
                                    "-depth", "8", "txt:-"});
  int foreign = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("#") && line.find("#FF00FF") == std::string::npos)
      ++foreign;
  return text.empty() ? -1 : foreign;
}

// Moves the pointer to the window's point, right-clicks there when asked, and answers the screen
// rectangle beside the pointer where a menu opened there would show.
std::pair<int, int> point_at(const std::string& window, int x, int y, bool click) {
  std::vector<std::string> args = {"xdotool", "mousemove",       "--window",
                                   window,    std::to_string(x), std::to_string(y)};
  if (click)
    args.insert(args.end(), {"click", "3"});
  capture(args);
  std::istringstream where(capture({"xdotool", "getmouselocation", "--shell"}));
  int sx = 0, sy = 0;
  for (std::string line; std::getline(where, line);) {
    if (line.starts_with("X="))
      sx = std::stoi(line.substr(2));
    if (line.starts_with("Y="))
      sy = std::stoi(line.substr(2));
  }
  return {sx + 10, sy + 10};
}

TEST_F(ContextMenuRealTest, PageHasNoReloadMenuAndTextFieldsKeepTheirs) {
  // Out of the build folder, the program is an installed copy: no inspector entry either.
  const fs::path program = home.root() / "opt" / "tesmera" / "bin" / "tesmera";
  fs::create_directories(program.parent_path());
  testing::write_file(program, testing::read_file(TESMERA_HOST_PATH));
  fs::permissions(program, fs::perms(0755));
  Program host({program.string()}, home.root() / "out",
               env({{"TESMERA_TEST_QUERY", "scenario=menu"}, {"NO_AT_BRIDGE", "1"}}));
  ASSERT_TRUE(eventually(60s, [&] {
    for (const json::Value& r : host.results())
      if (r["name"] == "want_menu")
        return true;
    return !host.alive();
  }));
  const std::string window = wait_for_window(host.app_pid(), 30s);
  ASSERT_FALSE(window.empty()) << host.errors();
  capture({"xdotool", "windowactivate", "--sync", window});

  // The page's background: once the page shows, nothing but its colour beside the pointer,
  // still a while after the click.
  auto [bx, by] = point_at(window, 420, 80, false);
  ASSERT_TRUE(eventually(20s, [&] { return foreign_pixels(bx, by, 100, 60) == 0; }))
      << host.errors();
  auto [px, py] = point_at(window, 420, 80, true);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(foreign_pixels(px, py, 100, 60), 0) << "a menu opened over the page";
  capture({"xdotool", "key", "Escape"});

  // The text field (the page's colour too): its menu covers the place beside the pointer.
  auto [fx, fy] = point_at(window, 200, 336, true);
  EXPECT_TRUE(eventually(10s, [&] { return foreign_pixels(fx, fy, 100, 60) > 1000; }))
      << "no menu in the text field";
  capture({"xdotool", "key", "Escape"});
  EXPECT_TRUE(host.alive()) << host.errors();
}

} // namespace
} // namespace tesmera::shell
