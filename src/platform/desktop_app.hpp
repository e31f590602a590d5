// Running the desktop program: the single-instance application, its UI loop, the page scheme
// and the bridge between pages and native code. The application supplies the callbacks; the
// backend (linux/desktop_app_linux.cpp on GTK + WebKitGTK) calls them on the UI thread.
//
// Pages are served only from `scheme`://localhost/. A page's web view never leaves that
// origin: links of http, https, mailto and tel go to the desktop's default handler, every other
// navigation (and every subframe) is refused. Bridge messages are taken only from documents of
// that origin.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web_shell.hpp"

namespace tesmera::platform {

struct SchemeRequest {
  std::string method = "GET";
  std::string path;                 // as requested, still percent-encoded, query removed
  std::optional<std::string> range; // the Range header, when sent
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: these bytes, or (when `file` is set) file_length bytes of that open file from
  // file_offset, read as they are sent. The descriptor closes with the last copy.
  std::string body;
  std::shared_ptr<const int> file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
};

// What the web view may do with a navigation to `url`.
enum class Navigation {
  Load,         // the application's own page
  OpenExternal, // http, https, mailto, tel: the desktop's default handler
  Refuse,       // anything else
};
Navigation classify_navigation(std::string_view url, std::string_view scheme);

// A picture for the windows' icon: 8-bit RGBA, rows from top to bottom, not premultiplied.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

struct DesktopOptions {
  // The single-instance name ("com.tesmera.desktop" for the installed copy). Also both parts of
  // the windows' class (WM_CLASS), which the desktop entry names as its StartupWMClass, so that
  // docks tie the windows to the entry, and the program name under which the web views keep
  // their storage ($XDG_DATA_HOME/<app_id>).
  std::string app_id;
  std::string app_name = "Tesmera"; // what the desktop calls the program (sound mixers, ...)
  // Every window's icon, at the sizes given (the desktop picks the nearest).
  std::vector<IconImage> window_icons;
  std::string scheme = "tesmera-app"; // the page scheme, host "localhost"
  bool developer_tools = false;       // the web inspector (development builds only)
  bool hardware_acceleration = false; // GPU compositing of the web views
};

struct DesktopCallbacks {
  // Once, on the UI thread, when the loop starts; `shell` lives until the loop ends. An error
  // is fatal: the program reports it and ends with a non-zero code.
  std::function<std::expected<void, std::string>(WebShell& shell,
                                                 const std::vector<std::string>& args)>
      on_ready;
  // A later launch of the program handed over its arguments and working folder.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  // The user script run at document start in the top frame of the window `label`.
  std::function<std::string(std::string_view label)> bridge_script;
  // A message of a page's bridge; `reply` must be called exactly once, from any thread.
  std::function<void(std::string_view label, std::string message,
                     std::function<void(std::string reply)> reply)>
      on_bridge_message;
  // A request of the page scheme; may run on the UI thread.
  std::function<SchemeResponse(const SchemeRequest& request)> on_scheme_request;
  // After the loop has ended and before the process ends.
  std::function<void()> on_exit;
};

// Runs the program on the desktop. The result is the exit code; an error means the
// application could not be built (no display, the single-instance service failed) and gives
// the shell's text. A second launch hands its arguments to the running instance and returns 0.
using DesktopRunner = std::function<std::expected<int, std::string>(
    const DesktopOptions&, DesktopCallbacks&, const std::vector<std::string>& args)>;

// The GTK + WebKitGTK runner.
std::expected<int, std::string> run_desktop(const DesktopOptions& options,
                                            DesktopCallbacks& callbacks,
                                            const std::vector<std::string>& args);

} // namespace tesmera::platform
