// The bridge between a window's page and the native side.
//
// Contract with the page (the whole of it): a user script run at document start in the top
// frame defines the frozen object window.__TESMERA__ with
//   label        the window's label ("main", "mini-recording", "meeting-prompt", ...)
//   platform     "windows": this build realises the product's Windows behaviour
//   config       the outside-service settings the page needs (config::page_config():
//                backendUrl, siteUrl, identity {apiKey, authDomain, projectId, appId,
//                emulatorUrl}), frozen
//   appVersion   the application's version text (absent in windows without that grant)
//   invoke(name, args)        → Promise: resolves with the command's answer (any JSON value),
//                               rejects with the error text (a string); args defaults to {}
//   listen(event, handler)    → a function that stops listening; handler(payload) runs once
//                               per event, payload being the JSON value the native side sent
//   emit(event, payload)      → Promise<null>: the event to every window
//   emitTo(label, event, payload) → Promise<null>: the event to one window
//   openUrl(url)              → Promise<null>: http(s), mailto and tel addresses open in the
//                               desktop's handler; others reject
//   startDragging()           → Promise<null>: moves the window with the pointer
//   hideWindow()              → Promise<null>: allowed only in "mini-recording"
//   closeWindow()             → Promise<null>: allowed only in "meeting-prompt"
//   restart()                 → Promise<null>: the application leaves and starts again
//                               (shell/relaunch.hpp)
//   updater                   allowed only in "main":
//     check()                 → Promise: {version, currentVersion, body, date} when the
//                               manifest names a newer version, else null
//     download(onEvent)       → Promise<null>: the package of the last check, its signature
//                               checked; onEvent gets {"started":{"contentLength":N|null}},
//                               {"progress":{"chunkLength":N}} and {"finished":{}}
//     install()               → Promise<null>: installs the downloaded package (installed
//                               builds only); the page then restarts
//     downloadAndInstall(onEvent) → both in one call
//                               (shell/updater.hpp)
//   localFileUrl(path)        → the address at which the page may load the local file `path`
//                               (pictures, recordings; see media_server.hpp and page_server.hpp)
//   dialog.ask(text, {title, kind, okLabel, cancelLabel}) → Promise<boolean>: true only for
//                               the OK button (cancel, Escape and closing are false)
//   dialog.message(text, {title, kind}) → Promise<null> once the message is closed
//   dialog.openFile({filterName, extensions}) → Promise<path or null>
//                               (kind "info", "warning" or "error"; texts are shown as plain
//                               text; allowed only in "main")
// Every message is checked
// against what the sending window may do (config/window_capabilities.hpp) before it acts; a
// refused one rejects with `<operation> is not allowed in window "<label>"`.
//
// Wire format, page → native: one JSON text posted to the script-message handler "tesmera"
// (with reply):
//   {"kind":"invoke","name":N,"args":A}   {"kind":"emit","event":E,"payload":P[,"target":L]}
//   {"kind":"open","url":U}               {"kind":"window","op":"hide"|"close"|"start_dragging"}
//   {"kind":"restart"}                   {"kind":"updater","op":"check"|"download"|"install"|
//                                         "download_and_install"}
//   {"kind":"dialog","op":"ask"|"message"|"open","text":T,"options":O}
// A text longer than kLongBridgeMessageChars goes in pieces, one posted after the other once
// the one before is answered, each {"kind":"piece","id":N,"last":B,"text":PART}: the parts
// joined are the message, acted on when the last piece comes, which takes its reply (the
// pieces before it are answered {"ok":true,"value":null}).
// And the reply, exactly one per message: {"ok":true,"value":V} or {"ok":false,"error":"text"},
// or, for a command's answer too large to travel in the reply, {"ok":true,"ref":PATH}: the
// answer's JSON text waits at PATH of the page scheme (answer_shelf.hpp), which the page
// script fetches once from its own origin and parses; invoke then resolves with that value.
// Download progress reaches the calling window as the event kUpdaterProgressEvent.
// Native → page: events are delivered by calling window.__TESMERA__'s hidden deliver function
// with the event name and the payload's JSON text as arguments (never pasted into script
// text); the page parses the payload and calls each listener of that event.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_chooser.hpp"
#include "platform/message_dialog.hpp"
#include "shell/answer_shelf.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/updater.hpp"

namespace tesmera::shell {

// The name of the script-message handler and of the deliver function.
inline constexpr std::string_view kBridgeHandlerName = "tesmera";
inline constexpr std::string_view kBridgeDeliverFunction = "window.__TESMERA__.__deliver";
inline constexpr std::string_view kUpdaterProgressEvent = "tesmera://updater-progress";

// The updater of the running program: this version, its installation, the configured settings.
UpdaterService::Options default_updater_options();

// The native dialogs the bridge opens for the page; either may be missing (refused then).
struct BridgeDialogs {
  platform::MessageDialogs* messages = nullptr;
  platform::FileChoosers* files = nullptr;
};

// Messages longer than this are parsed off the UI thread (a transcript being saved is several
// megabytes: parsing it there would keep the windows from repainting).
inline constexpr std::size_t kLargeBridgeMessageBytes = 256 * 1024;
// The page sends a message longer than this (in UTF-16 units) in pieces of this length.
inline constexpr std::size_t kLongBridgeMessageChars = 64 * 1024;

class Bridge {
public:
  // Without `answers`, every answer travels in its reply, whatever its size.
  Bridge(AppHandle& app, Dispatcher& dispatcher, BridgeDialogs dialogs = {},
         AnswerShelf* answers = nullptr,
         UpdaterService::Options updater = default_updater_options());
  // Waits for a parse under way; messages not yet acted on are answered with an error.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Handles one message of the window `label`, on the UI thread; `reply` is called exactly
  // once, possibly later and from another thread. Messages are acted on in the order they
  // came: a large one is parsed on the bridge's own thread while the UI thread goes on, and
  // the messages behind it wait for it.
  void handle(std::string_view label, std::string message, std::function<void(std::string)> reply);

private:
  struct Inbox;
  // Queues a large message (its text in one or more parts) for the parsing thread: last in
  // line, or `first` when its turn has come already.
  void wait_for_parse(std::string_view label, std::vector<std::string> message,
                      std::function<void(std::string)> reply, bool first);
  // One piece of a long message, in its turn like any message; the last one has the whole
  // message acted on next.
  void take_piece(std::string_view label, json::Value piece,
                  std::function<void(std::string)> reply);
  void act(std::string_view label, std::optional<json::Value> message,
           std::function<void(std::string)> reply);
  void act_on_parsed();
  void handle_dialog(const json::Value& message, std::function<void(std::string)> reply);
  void handle_updater(std::string_view label, const std::string& op,
                      std::function<void(std::string)> reply);

  AppHandle& app_;
  Dispatcher& dispatcher_;
  BridgeDialogs dialogs_;
  AnswerShelf* answers_;
  // Shared with the threads of updater calls still running.
  std::shared_ptr<UpdaterService> updater_;
  // Shared with the parsing thread and the UI-thread tasks it posts.
  std::shared_ptr<Inbox> inbox_;
};

// The user script for the window `label`; `local_file_base` is what "/local-file/..." is
// appended to (the loopback media server's base, or empty for the page scheme itself).
std::string bridge_script(std::string_view label, std::string_view local_file_base = "");

// Reply texts.
std::string bridge_ok(std::string_view value_json);
std::string bridge_error(std::string_view text);
std::string bridge_ref(std::string_view path);

} // namespace tesmera::shell
