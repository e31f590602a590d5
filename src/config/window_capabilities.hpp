// What each window's page may ask of the shell itself (the application's commands carry no
// permissions and are open to every window). Checked natively against the label of the web
// view that sent the call, whatever the page claims.
#pragma once

#include <string>
#include <string_view>

namespace tesmera::config {

enum class ShellOperation {
  invoke_command, // the application's commands
  listen,         // listen to events and stop listening
  emit,           // an event to every window
  emit_to,        // an event to one window
  app_version,    // the application's name and version
  start_dragging, // move the own window with the pointer
  open_url,       // hand an address to the desktop's handler
  restart,        // restart the application
  hide_self,      // hide the own window
  close_self,     // close the own window
  dialogs,        // native question, message and file-open dialogs
  update,         // the updater: check, download, install
};

// True when the window `label` may use `op`. Unknown labels get nothing but commands.
bool window_may(std::string_view label, ShellOperation op);

// The error text the page gets for a refused operation.
std::string refused_operation_text(std::string_view label, ShellOperation op);

} // namespace tesmera::config
