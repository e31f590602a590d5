/*
 * Decides which shell operations a window's page may use, from its label alone. window_may runs
 * from the broadest rule to the narrowest: commands, the overlay's single grant, unknown labels,
 * the shared list, then grants for one window. refused_operation_text words a refusal with the
 * page-side name of the operation.
 */
#include "config/window_capabilities.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tesmera::config {
namespace {

using enum ShellOperation;

// Granted to "main", "mini-recording" and "meeting-prompt" alike.
constexpr std::array kEveryWindow{listen,         emit,     emit_to, app_version,
                                  start_dragging, open_url, restart};

bool in(std::initializer_list<ShellOperation> ops, ShellOperation op) {
  return std::ranges::find(ops, op) != ops.end();
}

// There is no default case, so a compiler can warn when a new enumerator has no name here.
std::string_view operation_name(ShellOperation op) {
  switch (op) {
  case invoke_command:
    return "invoke";
  case listen:
    return "listen";
  case emit:
    return "emit";
  case emit_to:
    return "emitTo";
  case app_version:
    return "appVersion";
  case start_dragging:
    return "startDragging";
  case open_url:
    return "openUrl";
  case restart:
    return "restart";
  case hide_self:
    return "hideWindow";
  case close_self:
    return "closeWindow";
  case dialogs:
    return "dialog";
  case update:
    return "updater";
  }
  return "operation";
}

} // namespace

bool window_may(std::string_view label, ShellOperation op) {
  if (op == invoke_command)
    return true;
  // Must come before the shared list, which would also grant emitting, dragging and restarting.
  if (label == "dictation-overlay")
    return op == listen;
  // Stops unknown labels before the shared list, which does not look at the label.
  if (label != "main" && label != "mini-recording" && label != "meeting-prompt")
    return false;
  if (std::ranges::find(kEveryWindow, op) != kEveryWindow.end())
    return true;
  // Only the main window's page updates the application and opens dialogs.
  return (label == "main" && in({update, dialogs}, op)) ||
         (label == "mini-recording" && in({hide_self}, op)) ||
         (label == "meeting-prompt" && in({close_self}, op));
}

std::string refused_operation_text(std::string_view label, ShellOperation op) {
  return std::string(operation_name(op)) + " is not allowed in window \"" + std::string(label) +
         "\"";
}

} // namespace tesmera::config
