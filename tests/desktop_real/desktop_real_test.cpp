// The desktop program in a real X session (Xvfb, openbox, a session bus per case): its window,
// the bridge through WebKitGTK, navigation rules, local files, screenshots, close and SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "real_desktop.hpp"
#include "shell/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

extern char** environ;

namespace tesmera::shell {
namespace {

using namespace real;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the desktop services once for the whole program unless a session is already there.
class DesktopServices : public ::testing::Environment {
public:
  void SetUp() override {
    if (std::getenv("DISPLAY") != nullptr)
      return;
    dir_ = testing::make_temp_dir();
    const std::string script = std::string(TESMERA_SOURCE_DIR) + "/scripts/desktop-services";
    ASSERT_EQ(run({script, "start", dir_.string()}), 0);
    std::ifstream env(dir_ / "env");
    for (std::string line; std::getline(env, line);) {
      line = line.substr(line.find(' ') + 1); // "export K=V"
      const auto eq = line.find('=');
      ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    started_ = true;
  }
  void TearDown() override {
    if (!started_)
      return;
    run({std::string(TESMERA_SOURCE_DIR) + "/scripts/desktop-services", "stop", dir_.string()});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  fs::path dir_;
  bool started_ = false;
};

const auto* const kServices = ::testing::AddGlobalTestEnvironment(new DesktopServices);

class DesktopRealTest : public RealDesktopCase {
protected:
  // Runs the test host with a page scenario until it ends, and answers the page's results by
  // name (a name reported several times keeps every value, in order).
  std::multimap<std::string, json::Value> run_scenario(const std::string& query) {
    Program host({TESMERA_HOST_PATH}, home.root() / "out", env({{"TESMERA_TEST_QUERY", query}}));
    std::optional<int> code;
    bool clicked = false;
    for (int i = 0; i < 600 && !code; ++i) {
      code = host.wait_exit(100ms);
      if (code || clicked)
        continue;
      for (const json::Value& r : host.results()) {
        if (r["name"] != "want_click")
          continue;
        // A real pointer click on the page's link, which covers the window's top-left corner.
        const std::string id = wait_for_window(host.app_pid(), 5s);
        capture({"xdotool", "mousemove", "--window", id, "40", "40", "click", "1"});
        clicked = true;
      }
    }
    EXPECT_EQ(code, 0) << host.errors();
    last_errors = host.errors();
    std::multimap<std::string, json::Value> by_name;
    for (const json::Value& r : host.results())
      by_name.emplace(r["name"].get<std::string>(), r["value"]);
    return by_name;
  }

  static json::Value one(const std::multimap<std::string, json::Value>& results,
                         const std::string& name) {
    auto it = results.find(name);
    return it == results.end() ? json::Value("(missing)") : it->second;
  }

  std::string last_errors;
};

TEST_F(DesktopRealTest, WindowStartsHidesOnCloseAndLeavesOnSigterm) {
  const auto t0 = std::chrono::steady_clock::now();
  Program app({TESMERA_APP_PATH}, home.root() / "out", env());
  pid_t pid = 0;
  for (int i = 0; i < 200 && pid == 0; ++i) {
    std::this_thread::sleep_for(20ms);
    pid = app.app_pid();
  }
  ASSERT_GT(pid, 0);
  const std::string id = wait_for_window(pid, 30s);
  ASSERT_FALSE(id.empty()) << app.errors();
  const auto shown = std::chrono::steady_clock::now() - t0;
  std::cerr << "window shown after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count() << " ms\n";

  const std::string geometry = capture({"xdotool", "getwindowgeometry", id});
  EXPECT_NE(geometry.find("Geometry: 960x680"), std::string::npos) << geometry;

  // The page draws: the window's picture holds more than one colour.
  const fs::path shot = home.root() / "out" / "shot.png";
  std::string colours;
  for (int i = 0; i < 100; ++i) {
    capture({"import", "-window", id, shot.string()});
    colours = capture({"identify", "-format", "%k", shot.string()});
    if (!colours.empty() && std::stoi(colours) > 2)
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(colours.empty());
  EXPECT_GT(std::stoi(colours), 2);

  // Closing "main" hides it; the program keeps running.
  capture({"wmctrl", "-i", "-c", id});
  for (int i = 0; i < 100 && !wait_for_window(pid, 10ms).empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(wait_for_window(pid, 200ms).empty());
  EXPECT_FALSE(wait_for_window(pid, 200ms, false).empty()); // still there, hidden
  EXPECT_TRUE(app.alive());

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(app.wait_exit(20s), 0) << app.errors();
  const std::string events = testing::read_file(home.data() / "app_events.jsonl");
  const auto started = events.find("\"kind\":\"started\"");
  const auto exited = events.find("\"kind\":\"exited\"");
  EXPECT_NE(started, std::string::npos) << events;
  EXPECT_NE(exited, std::string::npos) << events;
  EXPECT_LT(started, exited);
}

TEST_F(DesktopRealTest, BridgeAnswersEachCallOnceAndDeliversEventsUnchanged) {
  const auto r = run_scenario("scenario=bridge");
  EXPECT_EQ(one(r, "label"), "main");
  EXPECT_EQ(one(r, "data_dir"), home.data().string());
  EXPECT_EQ(one(r, "unknown"), "command nope_command not found");
  EXPECT_EQ(one(r, "concurrent"), true);
  const json::Value probe = one(r, "probe");
  EXPECT_EQ(probe["text"], "</script>\"\\ \u2028 あ");
  EXPECT_EQ(probe["same"], true);
  EXPECT_EQ(r.count("failed"), 0u) << one(r, "failed");
}

TEST_F(DesktopRealTest, PageStaysOnItsOwnSchemeAndOnlyWebAddressesReachTheOpener) {
  // A desktop handler for http and https that writes down what it is given.
  const fs::path opened = home.root() / "out" / "opened.txt";
  const fs::path opener = home.root() / "opener.sh";
  testing::write_file(opener, "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  fs::create_directories(home.root() / ".local/share/applications");
  testing::write_file(home.root() / ".local/share/applications/fake-opener.desktop",
                      "[Desktop Entry]\nType=Application\nName=Fake\nExec=" + opener.string() +
                          " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  fs::create_directories(home.root() / ".config");
  testing::write_file(home.root() / ".config/mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/https=fake-opener.desktop\n"
                      "x-scheme-handler/http=fake-opener.desktop\n");

  const auto r = run_scenario("scenario=navigation");
  EXPECT_EQ(one(r, "inline"), false);
  EXPECT_EQ(r.count("nav"), 3u);
  for (auto [it, end] = r.equal_range("nav"); it != end; ++it) {
    SCOPED_TRACE(json::write(it->second, json::Style::Compact));
    EXPECT_EQ(it->second["stays"], true);
    EXPECT_EQ(it->second["jsRan"], false);
  }
  EXPECT_EQ(one(r, "iframe"), "none");
  std::string got;
  for (int i = 0; i < 50; ++i) {
    got = testing::read_file(opened);
    if (got.find("blank") != std::string::npos)
      break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(got, "https://example.test/opened\nhttps://example.test/blank\n") << last_errors;
}

// A WAV header for `seconds` of 16 kHz mono 16-bit sound; the rest of the file is a hole.
void write_long_wav(const fs::path& path, std::uint32_t seconds) {
  const std::uint32_t rate = 16000, data = seconds * rate * 2;
  std::string h = "RIFF";
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    h.push_back(static_cast<char>(v & 0xff));
    h.push_back(static_cast<char>(v >> 8));
  };
  u32(36 + data);
  h += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  h += "data";
  u32(data);
  testing::write_file(path, h);
  fs::resize_file(path, h.size() + data);
}

TEST_F(DesktopRealTest, PageShowsAndPlaysAllowedLocalFilesOnly) {
  const fs::path png = home.data() / "picture.png";
  capture({"convert", "-size", "7x5", "xc:red", png.string()});
  const fs::path wav = home.root() / "Downloads" / "hour.wav";
  write_long_wav(wav, 3600);
  tesmera::testing::TempDir tmp; // below /tmp
  // A recording outside every allowed folder (the scratch home itself lies below /tmp).
  std::string outside_pattern = "/var/tmp/tesmera-outside-XXXXXX";
  const fs::path outside = ::mkdtemp(outside_pattern.data());
  testing::write_file(outside / "secret.wav", "outside");
  fs::create_symlink(outside / "secret.wav", tmp / "link.wav");
  testing::write_file(home.root() / "secret.wav", "home");
  testing::write_file(home.root() / "Downloads" / "notes.txt", "text");

  auto enc = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
    }
    return out;
  };
  const std::vector<std::string> refused = {(tmp / "link.wav").string(),
                                            (home.root() / "Downloads/notes.txt").string(),
                                            (home.root() / "Downloads/../secret.wav").string()};
  std::string query = "scenario=files&png=" + enc(png.string()) + "&wav=" + enc(wav.string());
  for (const std::string& p : refused)
    query += "&refused=" + enc(p);

  const auto r = run_scenario(query);
  EXPECT_EQ(one(r, "png"), 7);
  EXPECT_EQ(one(r, "wav_duration"), 3600) << one(r, "wav_error");
  EXPECT_EQ(one(r, "wav_seeked"), 3000) << one(r, "wav_error");
  EXPECT_EQ(r.count("refused"), refused.size());
  for (auto [it, end] = r.equal_range("refused"); it != end; ++it)
    EXPECT_EQ(it->second["status"], 403) << it->second["path"];
  fs::remove_all(outside);
}

// A window's place and size as the window manager lists it (`wmctrl -lG`).
struct WmGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WmGeometry&) const = default;
};

std::optional<WmGeometry> wm_geometry(const std::string& id) {
  const unsigned long want = std::stoul(id);
  std::istringstream lines(capture({"wmctrl", "-lG"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string window;
    int desktop = 0;
    WmGeometry g;
    if (fields >> window >> desktop >> g.x >> g.y >> g.width >> g.height &&
        std::stoul(window, nullptr, 16) == want)
      return g;
  }
  return std::nullopt;
}

bool is_page_colour(const unsigned char* rgb) {
  return rgb[0] > 200 && rgb[1] < 90 && rgb[2] > 200;
}

// The window manager keeps part of a window on screen whatever place it is asked for: the
// windows must really leave the screen for the grab, and come back where they were.
TEST_F(DesktopRealTest, ScreenshotLeavesOutTheWindowAndPutsItBack) {
  Program host({TESMERA_HOST_PATH}, home.root() / "out",
               env({{"TESMERA_TEST_QUERY", "scenario=capture"}}));
  auto result = [&](const std::string& name) -> std::optional<json::Value> {
    for (const json::Value& r : host.results())
      if (r["name"] == name)
        return r["value"];
    return std::nullopt;
  };
  ASSERT_TRUE(eventually(60s, [&] { return result("want_capture") || !host.alive(); }));
  ASSERT_TRUE(result("want_capture")) << host.errors();
  const std::string id = wait_for_window(host.app_pid(), 30s);
  ASSERT_FALSE(id.empty()) << host.errors();

  // "main" at a known spot, and its page colour on the screen there.
  capture({"wmctrl", "-i", "-r", id, "-e", "0,150,120,-1,-1"});
  std::optional<WmGeometry> before;
  ASSERT_TRUE(eventually(20s, [&] {
    before = wm_geometry(id);
    return before && std::abs(before->x - 150) <= 40 && std::abs(before->y - 120) <= 80;
  })) << (before ? std::to_string(before->x) + "," + std::to_string(before->y) : "no window");
  const std::string centre = std::to_string(before->x + before->width / 2) + "," +
                             std::to_string(before->y + before->height / 2);
  const std::string crop = "1x1+" + std::to_string(before->x + before->width / 2) + "+" +
                           std::to_string(before->y + before->height / 2);
  std::string pixel;
  ASSERT_TRUE(eventually(
      30s,
      [&] {
        pixel = capture({"import", "-window", "root", "-crop", crop, "-depth", "8", "txt:-"});
        return pixel.find("#FF00FF") != std::string::npos;
      }))
      << "screen at " << centre << ": " << pixel;

  // A pointer click on the page takes the screenshot through the bridge.
  capture({"xdotool", "mousemove", "--window", id, "40", "40", "click", "1"});
  ASSERT_TRUE(eventually(
      60s, [&] { return result("capture") || result("capture_error") || !host.alive(); }));
  ASSERT_TRUE(result("capture")) << (result("capture_error") ? json::write(*result("capture_error"),
                                                                           json::Style::Compact)
                                                             : host.errors());
  const fs::path picture = result("capture")->get<std::string>();
  EXPECT_EQ(picture.parent_path(), home.data() / "output");

  const std::string bytes = testing::read_file(picture);
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, sub = 0, space = 0;
  ASSERT_EQ(tjDecompressHeader3(decoder, data, bytes.size(), &width, &height, &sub, &space), 0);
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  ASSERT_EQ(tjDecompress2(decoder, data, bytes.size(), rgb.data(), width, 0, height, TJPF_RGB, 0),
            0);
  tjDestroy(decoder);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  std::size_t coloured = 0;
  int left = width, top = height, right = -1, bottom = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (is_page_colour(&rgb[(static_cast<std::size_t>(y) * width + x) * 3])) {
        ++coloured;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  EXPECT_EQ(coloured, 0u) << "the window's colour shows in " << picture << " within (" << left
                          << "," << top << ")-(" << right << "," << bottom << ")";

  // Back where it was, and shown.
  std::optional<WmGeometry> after;
  EXPECT_TRUE(eventually(20s, [&] {
    after = wm_geometry(id);
    return after == before;
  })) << (after ? std::to_string(after->x) + "," + std::to_string(after->y) : "no window");
  EXPECT_FALSE(wait_for_window(host.app_pid(), 10s).empty());
  // It had the focus and has it again.
  std::string active;
  EXPECT_TRUE(eventually(10s,
                         [&] {
                           active = capture({"xdotool", "getactivewindow"});
                           return active == id;
                         }))
      << active << " is active, not " << id;
}

} // namespace
} // namespace tesmera::shell
