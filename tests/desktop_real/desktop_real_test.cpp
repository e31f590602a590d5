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

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <turbojpeg.h>

#include "config/build_config.hpp"
#include "fake_https_server.hpp"
#include "real_desktop.hpp"
#include "shell/shell_test_support.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

// Runs the built programs as real processes and judges them from outside, by X tools, files below
// a scratch home and the JSON results the test host reports. One group of tests picks a page
// scenario through an environment variable and reads what the page reported; another sends the
// host one-line orders through a file and watches windows, notifications or processes. Window
// manager, page and helpers act in their own time, so the checks mostly poll with a limit, and
// many stop early once the host has died. The last test updates an installed copy from a local
// HTTPS server.
extern char** environ;

namespace tesmera::shell {
namespace {

using namespace real;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the desktop services once for the whole program unless a session is already there.
class DesktopServices : public ::testing::Environment {
public:
  // With DISPLAY set, the present session is used and nothing is started. Otherwise the script
  // writes an env file, whose variables are put into this process so that programs started later
  // can inherit them.
  void SetUp() override {
    if (std::getenv("DISPLAY") != nullptr)
      return;
    dir_ = testing::make_temp_dir();
    const std::string script = std::string(TESMERA_SOURCE_DIR) + "/scripts/desktop-services";
    ASSERT_EQ(run({script, "start", dir_.string()}), 0);
    std::ifstream env(dir_ / "env");
    for (std::string line; std::getline(env, line);) {
      // "export DISPLAY=:5" is cut after the first space to "DISPLAY=:5" and then split at the
      // first equals sign, so a value may itself contain equals signs, as bus addresses do.
      line = line.substr(line.find(' ') + 1); // "export K=V"
      const auto eq = line.find('=');
      ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    // Set last: a failed script leaves SetUp early at the assertion, and TearDown then has nothing
    // to stop.
    started_ = true;
  }
  void TearDown() override {
    if (!started_)
      return;
    run({std::string(TESMERA_SOURCE_DIR) + "/scripts/desktop-services", "stop", dir_.string()});
    // The overload with an error code keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a program found through PATH and waits for it. Answers its exit code, or -1 when it could
  // not be started or was ended by a signal, so a comparison with 0 covers those cases too.
  static int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the arguments by this null pointer. The other pointers refer
    // into args, which outlives the call.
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
  // True only when this program started the services, so a session that was already there is never
  // stopped.
  bool started_ = false;
};

// The initialiser registers the environment before main runs the tests; the constant exists only
// to have something to initialise. googletest takes ownership of the object, so it is not deleted
// here.
const auto* const kServices = ::testing::AddGlobalTestEnvironment(new DesktopServices);

class DesktopRealTest : public RealDesktopCase {
protected:
  // Runs the test host with a page scenario until it ends, and answers the page's results by
  // name (a name reported several times keeps every value, in order).
  std::multimap<std::string, json::Value> run_scenario(const std::string& query) {
    Program host({TESMERA_HOST_PATH}, home.root() / "out", env({{"TESMERA_TEST_QUERY", query}}));
    std::optional<int> code;
    bool clicked = false;
    // At most 600 waits of 100 ms, about a minute, apart from the time the click takes.
    for (int i = 0; i < 600 && !code; ++i) {
      code = host.wait_exit(100ms);
      if (code || clicked)
        continue;
      for (const json::Value& r : host.results()) {
        // The host's results are read afresh in each round and a request stays among them, so
        // without the clicked flag the link would be clicked again and again.
        if (r["name"] != "want_click")
          continue;
        // A real pointer click on the page's link, which covers the window's top-left corner.
        const std::string id = wait_for_window(host.app_pid(), 5s);
        capture({"xdotool", "mousemove", "--window", id, "40", "40", "click", "1"});
        clicked = true;
      }
    }
    // EXPECT, because ASSERT cannot be used in a function that returns a value. A host that never
    // ended leaves the code empty, which does not equal 0 and fails as well.
    EXPECT_EQ(code, 0) << host.errors();
    // Kept for messages after this function returns, when the host object is gone.
    last_errors = host.errors();
    std::multimap<std::string, json::Value> by_name;
    for (const json::Value& r : host.results())
      by_name.emplace(r["name"].get<std::string>(), r["value"]);
    return by_name;
  }

  // A name that was not reported becomes the text "(missing)", so the comparison fails readably
  // instead of dereferencing the end. Names reported several times need equal_range, since find
  // does not promise which one it gives.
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
  // Must stop the test here: kill with a pid of 0 further down would signal this test's own
  // process group.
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
    // %k is ImageMagick's number of distinct colours. One or two keep the loop waiting, since the
    // window can be on screen before its page has been drawn.
    colours = capture({"identify", "-format", "%k", shot.string()});
    if (!colours.empty() && std::stoi(colours) > 2)
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(colours.empty());
  EXPECT_GT(std::stoi(colours), 2);

  // Closing "main" hides it; the program keeps running.
  capture({"wmctrl", "-i", "-c", id});
  // Each round searches for 10 ms and sleeps 50 ms, so hiding may take some six seconds.
  for (int i = 0; i < 100 && !wait_for_window(pid, 10ms).empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(wait_for_window(pid, 200ms).empty());
  // Passing false includes windows that are not visible, which tells a hidden window from a
  // destroyed one.
  EXPECT_FALSE(wait_for_window(pid, 200ms, false).empty()); // still there, hidden
  EXPECT_TRUE(app.alive());

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(app.wait_exit(20s), 0) << app.errors();
  const std::string events = testing::read_file(home.data() / "app_events.jsonl");
  const auto started = events.find("\"kind\":\"started\"");
  const auto exited = events.find("\"kind\":\"exited\"");
  EXPECT_NE(started, std::string::npos) << events;
  EXPECT_NE(exited, std::string::npos) << events;
  // The log is written in order, so positions in the text stand for time. The two checks above are
  // needed as well: a missing "exited" gives npos, which is larger than any position and would
  // pass here.
  EXPECT_LT(started, exited);
}

TEST_F(DesktopRealTest, BridgeAnswersEachCallOnceAndDeliversEventsUnchanged) {
  const auto r = run_scenario("scenario=bridge");
  EXPECT_EQ(one(r, "label"), "main");
  EXPECT_EQ(one(r, "data_dir"), home.data().string());
  EXPECT_EQ(one(r, "unknown"), "command nope_command not found");
  EXPECT_EQ(one(r, "concurrent"), true);
  // The whole object is compared, so a wrong count, changed content or a different size each fail.
  EXPECT_EQ(one(r, "large"), (json::Value{{"count", 3000}, {"same", true}, {"megabytes", 34}}));
  EXPECT_EQ(one(r, "long_messages"), true);
  const json::Value probe = one(r, "probe");
  // Text that breaks when pasted raw into a script: a closing script tag, a quote, a backslash and
  // U+2028, which older JavaScript treats as a line end inside string literals.
  EXPECT_EQ(probe["text"], "</script>\"\\ \u2028 あ");
  EXPECT_EQ(probe["same"], true);
  EXPECT_EQ(r.count("failed"), 0u) << one(r, "failed");
}

TEST_F(DesktopRealTest, PageStaysOnItsOwnSchemeAndOnlyWebAddressesReachTheOpener) {
  // A desktop handler for http and https that writes down what it is given.
  const fs::path opened = home.root() / "out" / "opened.txt";
  const fs::path opener = home.root() / "opener.sh";
  // Appends one line per call, so the file keeps the number of opened addresses and their order.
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
  // The count is checked first, as the loop below would pass without looking at anything if no
  // attempt had been reported.
  EXPECT_EQ(r.count("nav"), 3u);
  for (auto [it, end] = r.equal_range("nav"); it != end; ++it) {
    SCOPED_TRACE(json::write(it->second, json::Style::Compact));
    EXPECT_EQ(it->second["stays"], true);
    EXPECT_EQ(it->second["jsRan"], false);
  }
  EXPECT_EQ(one(r, "iframe"), "none");
  std::string got;
  // The opener is a separate process that may write after the host has ended. "blank" is in the
  // last expected line, so its arrival ends the wait, which is at most about five seconds.
  for (int i = 0; i < 50; ++i) {
    got = testing::read_file(opened);
    if (got.find("blank") != std::string::npos)
      break;
    std::this_thread::sleep_for(100ms);
  }
  // Comparing the complete text also shows that no other address had reached the opener by then,
  // and that neither came twice.
  EXPECT_EQ(got, "https://example.test/opened\nhttps://example.test/blank\n") << last_errors;
}

// A WAV header for `seconds` of 16 kHz mono 16-bit sound; the rest of the file is a hole.
void write_long_wav(const fs::path& path, std::uint32_t seconds) {
  // 3600 seconds give 3600 * 16000 * 2 = 115,200,000 bytes. The sizes are 32-bit, as in the WAV
  // header, so the length must stay below about 134,000 seconds.
  const std::uint32_t rate = 16000, data = seconds * rate * 2;
  std::string h = "RIFF";
  // Lowest byte first, as RIFF requires: 16 is written as 10 00 00 00 in hex.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    h.push_back(static_cast<char>(v & 0xff));
    h.push_back(static_cast<char>(v >> 8));
  };
  // The RIFF size leaves out its own first 8 bytes: of the 44-byte header 36 remain, plus the
  // sound.
  u32(36 + data);
  h += "WAVEfmt ";
  u32(16);
  // Format 1 is uncompressed PCM; the next 1 is the number of channels.
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  h += "data";
  u32(data);
  testing::write_file(path, h);
  // Growing the file fills it with zero bytes, which are silence in 16-bit PCM. Where the file
  // system supports holes, the hour of sound takes hardly any disk space.
  fs::resize_file(path, h.size() + data);
}

TEST_F(DesktopRealTest, PageShowsAndPlaysAllowedLocalFilesOnly) {
  const fs::path png = home.data() / "picture.png";
  // The width of 7 is what the page must report for the picture below, a number that is unlikely
  // to come from anything else.
  capture({"convert", "-size", "7x5", "xc:red", png.string()});
  const fs::path wav = home.root() / "Downloads" / "hour.wav";
  write_long_wav(wav, 3600);
  tesmera::testing::TempDir tmp; // below /tmp
  // A recording outside every allowed folder (the scratch home itself lies below /tmp).
  std::string outside_pattern = "/var/tmp/tesmera-outside-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs the string's own writable
  // buffer rather than a literal.
  const fs::path outside = ::mkdtemp(outside_pattern.data());
  testing::write_file(outside / "secret.wav", "outside");
  fs::create_symlink(outside / "secret.wav", tmp / "link.wav");
  testing::write_file(home.root() / "secret.wav", "home");
  testing::write_file(home.root() / "Downloads" / "notes.txt", "text");

  // Escapes everything but letters and digits, slashes and dots included, so "/a" becomes %2Fa and
  // a path cannot end its query parameter early. The buffer holds a percent sign, two digits and
  // the closing null.
  auto enc = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(buf);
    }
    return out;
  };
  // Three ways to be refused: a link in a temporary folder whose target lies elsewhere, a text
  // file in Downloads, and a path that starts in Downloads but climbs out of it.
  const std::vector<std::string> refused = {(tmp / "link.wav").string(),
                                            (home.root() / "Downloads/notes.txt").string(),
                                            (home.root() / "Downloads/../secret.wav").string()};
  std::string query = "scenario=files&png=" + enc(png.string()) + "&wav=" + enc(wav.string());
  for (const std::string& p : refused)
    query += "&refused=" + enc(p);

  const auto r = run_scenario(query);
  EXPECT_EQ(one(r, "png"), 7);
  EXPECT_EQ(one(r, "wav_duration"), 3600) << one(r, "wav_error");
  // Second 3000 lies 96,000,000 bytes into the sound, so the player has to reach a late part of
  // the file and not just its start.
  EXPECT_EQ(one(r, "wav_seeked"), 3000) << one(r, "wav_error");
  EXPECT_EQ(r.count("refused"), refused.size());
  for (auto [it, end] = r.equal_range("refused"); it != end; ++it)
    EXPECT_EQ(it->second["status"], 403) << it->second["path"];
  // This folder has no owner that removes it, unlike the temporary one above.
  fs::remove_all(outside);
}

// A window's place and size as the window manager lists it (`wmctrl -lG`).
struct WmGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  // Compares place and size together, which is how the screenshot test tells that the window is
  // back exactly as before.
  bool operator==(const WmGeometry&) const = default;
};

// xdotool gives ids in decimal and wmctrl in hex, so they are compared as numbers: 4194307 matches
// 0x00400003. Answers nothing when the window is not listed; the id must not be empty, as stoul
// throws on it.
std::optional<WmGeometry> wm_geometry(const std::string& id) {
  const unsigned long want = std::stoul(id);
  std::istringstream lines(capture({"wmctrl", "-lG"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string window;
    int desktop = 0;
    WmGeometry g;
    // The line must parse completely before its id is converted, since && stops at the first
    // failure.
    if (fields >> window >> desktop >> g.x >> g.y >> g.width >> g.height &&
        std::stoul(window, nullptr, 16) == want)
      return g;
  }
  return std::nullopt;
}

// Wide limits around FF00FF, because JPEG compression shifts colours: (240, 30, 235) still counts
// as the page, white and grey do not.
bool is_page_colour(const unsigned char* rgb) {
  return rgb[0] > 200 && rgb[1] < 90 && rgb[2] > 200;
}

// The window manager keeps part of a window on screen whatever place it is asked for: the
// windows must really leave the screen for the grab, and come back where they were.
TEST_F(DesktopRealTest, ScreenshotLeavesOutTheWindowAndPutsItBack) {
  Program host({TESMERA_HOST_PATH}, home.root() / "out",
               env({{"TESMERA_TEST_QUERY", "scenario=capture"}}));
  // Looks through the host's results again on each call, so it can be polled; an empty answer
  // means not reported yet.
  auto result = [&](const std::string& name) -> std::optional<json::Value> {
    for (const json::Value& r : host.results())
      if (r["name"] == name)
        return r["value"];
    return std::nullopt;
  };
  ASSERT_TRUE(eventually(60s, [&] { return result("want_capture") || !host.alive(); }));
  // The wait above also ends when the host dies, so this decides which of the two happened.
  ASSERT_TRUE(result("want_capture")) << host.errors();
  const std::string id = wait_for_window(host.app_pid(), 30s);
  ASSERT_FALSE(id.empty()) << host.errors();

  // "main" at a known spot, and its page colour on the screen there.
  capture({"wmctrl", "-i", "-r", id, "-e", "0,150,120,-1,-1"});
  std::optional<WmGeometry> before;
  ASSERT_TRUE(eventually(20s, [&] {
    before = wm_geometry(id);
    // The window manager may shift the window from the requested 150,120, for example by its
    // frame, hence the tolerance. From here on the measured place is used, not the requested one.
    return before && std::abs(before->x - 150) <= 40 && std::abs(before->y - 120) <= 80;
  })) << (before ? std::to_string(before->x) + "," + std::to_string(before->y) : "no window");
  const std::string centre = std::to_string(before->x + before->width / 2) + "," +
                             std::to_string(before->y + before->height / 2);
  // One pixel at the window's centre: a 960x680 window at 150,120 gives 1x1+630+460.
  const std::string crop = "1x1+" + std::to_string(before->x + before->width / 2) + "+" +
                           std::to_string(before->y + before->height / 2);
  std::string pixel;
  // The colour has to be on the screen before the grab; otherwise its absence from the picture
  // would prove nothing.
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
  // The cast comes first so that the product is computed in size_t: 1920 * 1080 * 3 = 6,220,800
  // bytes.
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  ASSERT_EQ(tjDecompress2(decoder, data, bytes.size(), rgb.data(), width, 0, height, TJPF_RGB, 0),
            0);
  tjDestroy(decoder);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  std::size_t coloured = 0;
  // An empty box to begin with: the first coloured pixel replaces all four limits. They only serve
  // the failure message, to show where the window remained.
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
                           // Focus may return a little later than the place, so it is polled
                           // separately.
                           active = capture({"xdotool", "getactivewindow"});
                           return active == id;
                         }))
      << active << " is active, not " << id;
}

// ---- the recording bar, the meeting prompt, notifications and the restart ----

// The host with an order file (see host.cpp): orders go in whole, by renaming.
class OrderedHostTest : public DesktopRealTest {
protected:
  fs::path orders() const { return home.root() / "orders"; }
  std::map<std::string, std::string> host_env() const {
    return env({{"TESMERA_TEST_COMMANDS", orders().string()}, {"NO_AT_BRIDGE", "1"}});
  }
  // The host removes the order file once it has taken it, so waiting for that keeps an order from
  // overwriting the one before. The rename within one folder is atomic: the host sees a complete
  // line or no file.
  void order(const std::string& line) {
    ASSERT_TRUE(eventually(10s, [&] { return !fs::exists(orders()); }));
    const fs::path part = home.root() / "orders.part";
    testing::write_file(part, line + "\n");
    fs::rename(part, orders());
  }
  // The values the host printed under `name`, in order.
  static std::vector<json::Value> values(const Program& host, const std::string& name) {
    std::vector<json::Value> out;
    for (const json::Value& r : host.results())
      if (r["name"] == name)
        out.push_back(r["value"]);
    return out;
  }
  // The first process reported, or 0 before there is one. After a restart this is still the
  // original process.
  static pid_t started_pid(const Program& host) {
    const auto started = values(host, "started");
    return started.empty() ? 0 : static_cast<pid_t>(started.front()["pid"].get<std::int64_t>());
  }
  static std::string xprop(const std::string& id, const std::string& property) {
    return capture({"xprop", "-id", id, property});
  }
};

struct XGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The client area of a window, from xwininfo.
XGeometry client_geometry(const std::string& id) {
  const std::string info = capture({"xwininfo", "-id", id});
  // Reads the number after a label: atoi skips the blanks, so "Width: 432" gives 432. A missing
  // label gives -1, which no window size can equal.
  auto field = [&](const std::string& key) {
    const auto at = info.find(key);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
  };
  return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
          field("Height:")};
}

// The visible window of that title (of the process `pid` when given).
std::string window_named(const std::string& title, std::chrono::milliseconds limit, pid_t pid = 0) {
  std::string id;
  eventually(limit, [&] {
    std::vector<std::string> args = {"xdotool", "search", "--onlyvisible"};
    // By default xdotool takes windows that match any of the conditions; --all makes it require
    // both the process and the title.
    if (pid > 0)
      args.insert(args.end(), {"--all", "--pid", std::to_string(pid)});
    // The name is a regular expression, so the anchors keep longer titles that merely contain this
    // one from matching.
    args.insert(args.end(), {"--name", "^" + title + "$"});
    id = capture(args);
    // Only the first match is kept. When the time runs out the id is empty, which callers check
    // for.
    id = id.substr(0, id.find('\n'));
    return !id.empty();
  });
  return id;
}

TEST_F(OrderedHostTest, BarAndPromptFloatWhereTheyBelongAndThePromptLeavesAfterFortySeconds) {
  Program host({TESMERA_HOST_PATH}, home.root() / "out", host_env());
  ASSERT_TRUE(eventually(30s, [&] { return !values(host, "started").empty(); })) << host.errors();
  const pid_t pid = started_pid(host);
  const std::string main = wait_for_window(pid, 30s);
  ASSERT_FALSE(main.empty()) << host.errors();

  order("open_mini");
  const std::string bar = window_named("録音中", 20s, pid);
  ASSERT_FALSE(bar.empty()) << host.errors();
  // The bar has no frame, so its client area is also its outer edge and can be compared with
  // main's frame directly.
  const XGeometry b = client_geometry(bar);
  EXPECT_EQ(b.width, 432);
  EXPECT_EQ(b.height, 104);
  const std::string state = xprop(bar, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  // Motif hints with the decorations flag (2) and no decorations.
  EXPECT_NE(xprop(bar, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos);
  // 24 pixels inside the bottom-right corner of main's frame.
  const XGeometry m = client_geometry(main);
  int left = 0, right = 0, top = 0, bottom = 0;
  const std::string extents = xprop(main, "_NET_FRAME_EXTENTS");
  // The window manager lists the frame's widths as left, right, top, bottom; all four must be read
  // before the sums below mean anything.
  ASSERT_EQ(std::sscanf(extents.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &left,
                        &right, &top, &bottom),
            4)
      << extents;
  // With main's client area at x 200, 960 wide and a right border of 1, the frame ends at 1161.
  // The bar's right edge must then be 1137, which puts its left edge at 705.
  EXPECT_EQ(b.x + b.width, m.x + m.width + right - 24);
  EXPECT_EQ(b.y + b.height, m.y + m.height + bottom - 24);

  // Noted before the prompt opens, to show afterwards that the prompt did not take the focus.
  const std::string active = capture({"xdotool", "getactivewindow"});
  order("prompt Zoom 1");
  const std::string prompt = window_named("会議が始まりました", 20s, pid);
  const auto shown_at = std::chrono::steady_clock::now();
  ASSERT_FALSE(prompt.empty()) << host.errors();
  const XGeometry p = client_geometry(prompt);
  // On the 1920x1080 screen this leaves 1920 - 1432 - 472 = 16 pixels to the right and 1080 - 948
  // - 60 = 72 below.
  EXPECT_EQ(std::tie(p.x, p.y, p.width, p.height), std::tuple(1432, 948, 472, 60));
  // The value is 0xFFFFFFFF, by which window managers mark a window as being on all desktops.
  EXPECT_NE(xprop(prompt, "_NET_WM_DESKTOP").find("4294967295"), std::string::npos); // sticky
  EXPECT_NE(xprop(prompt, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  // A focus change would need a moment to show, so checking at once could pass too early.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(capture({"xdotool", "getactivewindow"}), active);

  // Searches without --onlyvisible, so a prompt that was merely hidden would not count as gone.
  // The limit of 50 s lies above the 46 s allowed below, so a late close is reported with its
  // time.
  EXPECT_TRUE(eventually(50s, [&] {
    return capture({"xdotool", "search", "--all", "--pid", std::to_string(pid), "--name",
                    "^会議が始まりました$"})
        .empty();
  }));
  const auto lived = std::chrono::steady_clock::now() - shown_at;
  // The clock starts when polling first finds the prompt, somewhat after it opened, so the lower
  // bound stays under 40 s; the upper one leaves room for a slow machine.
  EXPECT_GE(lived, 38s);
  EXPECT_LE(lived, 46s);
  order("exit");
  EXPECT_EQ(host.wait_exit(20s), 0) << host.errors();
}

TEST_F(OrderedHostTest, FinishNotificationReachesTheServerEscaped) {
  // The monitor runs in the background while exec turns the shell into the host, so the exit code
  // awaited at the end is the host's own.
  const fs::path monitor = home.root() / "monitor.log";
  // The case's own bus activates the notification daemon; dbus-monitor records the calls.
  Program host({"sh", "-c",
                "dbus-monitor --session \"interface='org.freedesktop.Notifications'\" >'" +
                    monitor.string() + "' 2>&1 & exec \"$0\"",
                TESMERA_HOST_PATH},
               home.root() / "out", host_env());
  ASSERT_TRUE(eventually(30s, [&] { return !values(host, "started").empty(); })) << host.errors();
  ASSERT_FALSE(wait_for_window(started_pid(host), 30s).empty());
  order("open_mini"); // the bar takes the focus from main
  ASSERT_FALSE(window_named("録音中", 20s).empty());
  order("notify done 0 <b>&");
  ASSERT_TRUE(eventually(20s, [&] { return !values(host, "notify").empty(); }));
  // null is the answer for success; a failure comes as a text, as the next test shows.
  EXPECT_EQ(values(host, "notify").front(), json::Value(nullptr));
  std::string calls;
  // The monitor is another process writing to a file, so the call can appear there after the
  // command has answered.
  EXPECT_TRUE(eventually(10s, [&] {
    calls = testing::read_file(monitor);
    return calls.find("member=Notify") != std::string::npos &&
           calls.find("の議事録ができました") != std::string::npos;
  })) << calls;
  EXPECT_NE(calls.find("string \"議事録ができました\""), std::string::npos) << calls;
  // The meeting name <b>& must arrive as &lt;b&gt;&amp;, because notification servers may read the
  // body as markup.
  EXPECT_NE(calls.find("string \"「&lt;b&gt;&amp;」の議事録ができました\""), std::string::npos)
      << calls;
  order("exit");
  EXPECT_EQ(host.wait_exit(20s), 0) << host.errors();
}

TEST_F(OrderedHostTest, WithoutANotificationServerTheCommandSaysSo) {
  // A bus of its own that can start nothing: no notification daemon appears.
  const fs::path config = home.root() / "bus.conf";
  // The configuration names no service folders, so the bus has nothing it could start on demand.
  // Its policy allows everything else, so the missing server is the only obstacle.
  testing::write_file(
      config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
              "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
              "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n");
  Program host({"dbus-run-session", "--config-file=" + config.string(), "--", TESMERA_HOST_PATH},
               home.root() / "out", host_env());
  ASSERT_TRUE(eventually(30s, [&] { return !values(host, "started").empty(); })) << host.errors();
  order("open_mini");
  ASSERT_FALSE(window_named("録音中", 20s).empty()) << host.errors();
  order("notify done 0 A");
  ASSERT_TRUE(eventually(30s, [&] { return !values(host, "notify").empty(); }));
  const json::Value answer = values(host, "notify").front();
  ASSERT_TRUE(answer.is_string()) << answer;
  // Only the beginning is fixed, since the reason after it may differ between systems.
  EXPECT_TRUE(answer.get<std::string>().starts_with("通知を出せませんでした: ")) << answer;
  order("exit");
  EXPECT_EQ(host.wait_exit(20s), 0) << host.errors();
}

TEST_F(OrderedHostTest, RestartStartsANewProcessWithoutArgumentsThatTakesTheNextLaunch) {
  // The shell stays after the first program ends, keeping the case's bus; then a second launch.
  Program host({"sh", "-c", "\"$0\" tesmera://open; sleep 4; \"$0\" tesmera://open; sleep 60",
                TESMERA_HOST_PATH},
               home.root() / "out", host_env());
  ASSERT_TRUE(eventually(30s, [&] { return !values(host, "started").empty(); })) << host.errors();
  ASSERT_FALSE(wait_for_window(started_pid(host), 30s).empty());
  const std::int64_t first = values(host, "started").front()["pid"].get<std::int64_t>();
  order("relaunch");
  // Both processes report through the same output, so the restarted one shows up as a second
  // "started" value.
  ASSERT_TRUE(eventually(30s, [&] { return values(host, "started").size() >= 2; }))
      << host.errors();
  const json::Value again = values(host, "started")[1];
  const auto second = static_cast<pid_t>(again["pid"].get<std::int64_t>());
  EXPECT_NE(second, first);
  // The first program was given a link as argument. A restart that passed it on would handle the
  // same link twice.
  EXPECT_EQ(again["args"], 0);
  // The later launch hands its link to the new process and ends.
  EXPECT_TRUE(eventually(30s, [&] { return values(host, "started").size() >= 3; }));
  std::vector<std::string> kinds;
  EXPECT_TRUE(eventually(20s, [&] {
    // The file is read anew in each round, so the list has to start empty or the kinds would pile
    // up.
    kinds.clear();
    std::istringstream lines(testing::read_file(home.data() / "app_events.jsonl"));
    for (std::string line; std::getline(lines, line);)
      if (auto e = json::parse(line))
        kinds.push_back((*e)["kind"].get<std::string>());
    return !kinds.empty() && kinds.back() == "second_instance";
  }));
  // The first program logs its link before "started". The last launch adds a link and
  // second_instance but no "started", so it never became a running program of its own, although it
  // did report to the test.
  const std::vector<std::string> want = {"deep_link", "started",   "relaunch_requested", "exited",
                                         "started",   "deep_link", "second_instance"};
  EXPECT_EQ(kinds, want);
  // Signal 0 is not delivered; it only asks whether the process exists. The first must be gone and
  // the second alive.
  EXPECT_EQ(::kill(static_cast<pid_t>(first), 0), -1);
  EXPECT_EQ(::kill(second, 0), 0);
  order("exit");
  EXPECT_TRUE(eventually(20s, [&] { return ::kill(second, 0) != 0; }));
  ::kill(second, SIGKILL); // started outside the case's process tree
}

// ---- the updater of an installed copy ----

// A .tar.gz of `files` (name, content, mode).
void make_package(const fs::path& out,
                  const std::vector<std::tuple<std::string, std::string, unsigned>>& files) {
  // Writes regular files only; folders exist just as parts of the names. Filter and format have to
  // be chosen before the archive is opened.
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  for (const auto& [name, data, mode] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, mode);
    // tar stores the size in front of the content, so it must be set before the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

TEST_F(DesktopRealTest, InstalledCopyUpdatesItselfFromASignedPackageAndRestartsIntoIt) {
  // The installed copy: the host program under a prefix of its own with the list of its files,
  // so it is no development build; the package holds the same program and a file that tells the
  // trees apart, and is signed for the version the manifest offers.
  const fs::path installation = home.root() / "opt" / "tesmera";
  const std::string program = testing::read_file(TESMERA_HOST_PATH);
  // Names relative to the installation, one per line. The same list goes into the package, so the
  // updated tree is an installed copy as well.
  const std::string listed = "bin/tesmera\nshare/tree\n";
  fs::create_directories(installation / "bin");
  fs::create_directories(installation / "share");
  testing::write_file(installation / "bin" / "tesmera", program);
  fs::permissions(installation / "bin" / "tesmera", fs::perms(0755));
  testing::write_file(installation / "share" / "tree", "old");
  testing::write_file(installation / ".tesmera-installation", listed);
  const fs::path www = home.root() / "www";
  fs::create_directories(www);
  make_package(www / "tesmera.tar.gz", {{"bin/tesmera", program, 0755},
                                        {"share/tree", "new", 0644},
                                        {".tesmera-installation", listed, 0644}});
  // The key pair must exist before the signing. -W makes a key without a password, so no prompt
  // holds up the run, and -t puts the version into the signed comment, the same 9.9.9 the manifest
  // offers.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"minisign", "-G", "-W", "-p", (www / "key.pub").string(), "-s",
                                 (www / "key.sec").string()},
        std::vector<std::string>{"minisign", "-S", "-s", (www / "key.sec").string(), "-m",
                                 (www / "tesmera.tar.gz").string(), "-t", "tesmera 9.9.9"}})
    ASSERT_EQ(DesktopServices::run(args), 0);

  fakes::FakeHttpsServer site;
  // Reads the signature file when called, so it may be used only after the package has been
  // signed.
  auto manifest = [&](const std::string& version) {
    json::Value m = json::Value::object();
    m["version"] = version;
    m["notes"] = "fixes";
    m["pub_date"] = "2026-12-01";
    m["url"] = site.origin() + "/tesmera.tar.gz";
    m["signature"] = testing::read_file(www / "tesmera.tar.gz.minisig");
    return fakes::ScriptedAnswer{200, {}, json::write(m, json::Style::Compact)};
  };
  // The first start finds 9.9.9; once restarted, the manifest names the running version.
  site.script("GET", "/update-linux.json", {manifest("9.9.9"), manifest(config::kAppVersion)});
  site.script("GET", "/tesmera.tar.gz", {{200, {}, testing::read_file(www / "tesmera.tar.gz")}});
  const std::string key = testing::read_file(www / "key.pub");
  std::string key_b64(sodium_base64_encoded_len(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(key_b64.data(), key_b64.size(),
                    reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length sodium reports includes a closing null, which must not become part of the variable:
  // 3 bytes give 4 characters and a length of 5.
  key_b64.pop_back();

  Program host({"sh", "-c", "\"$0\"; sleep 60", (installation / "bin" / "tesmera").string()},
               home.root() / "out",
               env({{"TESMERA_TEST_QUERY", "scenario=update"},
                    {"TESMERA_UPDATE_URL", site.origin() + "/update-linux.json"},
                    {"TESMERA_UPDATE_PUBKEY", key_b64},
                    {"TESMERA_CA_FILE", fakes::TestCertificates::for_this_run().ca_file.string()},
                    {"NO_AT_BRIDGE", "1"}}));
  auto named = [&](const std::string& name) {
    std::vector<json::Value> out;
    for (const json::Value& r : host.results())
      if (r["name"] == name)
        out.push_back(r["value"]);
    return out;
  };
  ASSERT_TRUE(eventually(120s, [&] { return !named("done").empty() || !named("failed").empty(); }))
      << host.errors();
  // The message part is evaluated only when the check fails, so front is not called on an empty
  // list.
  EXPECT_TRUE(named("failed").empty()) << named("failed").front();
  const auto checks = named("update_check");
  // One check comes from the old program and one from the restarted one, so two of them also show
  // that the restart happened. Both are indexed below, hence ASSERT.
  ASSERT_EQ(checks.size(), 2u) << host.errors();
  EXPECT_EQ(checks[0]["version"], "9.9.9");
  EXPECT_EQ(checks[0]["currentVersion"], config::kAppVersion);
  // The manifest now names the running version, so there is nothing to offer and the answer is
  // null.
  EXPECT_TRUE(checks[1].is_null());
  EXPECT_EQ(named("update_events"), (std::vector<json::Value>{json::Value{"started", "finished"}}));
  // The program is identical in both trees, so this file is what shows that the new one is in
  // place.
  EXPECT_EQ(testing::read_file(installation / "share" / "tree"), "new");
  // The restarted program removed the old tree at its start.
  EXPECT_TRUE(eventually(10s, [&] { return !fs::exists(installation.string() + ".previous"); }));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(installation.parent_path()))
    beside.push_back(e.path().filename().string());
  // Nothing but the installation may remain beside it, neither a download nor a half-unpacked
  // tree.
  EXPECT_EQ(beside, std::vector<std::string>{"tesmera"});
}

} // namespace
} // namespace tesmera::shell
