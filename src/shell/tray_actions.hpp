// What the tray menu's items do, and the question asked before quitting when quitting would
// lose a recording, stop minutes being made or silence the meeting watcher.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/message_dialog.hpp"
#include "platform/tray.hpp"
#include "shell/app_handle.hpp"

namespace tesmera::shell {

struct QuitConfirmation {
  std::string message;
  std::string title;
  std::string ok_label;
  std::string cancel_label;
  // 0: a recording would be lost; 1: closing the window alone keeps the application running;
  // 2: quit without asking (the texts are empty).
  std::uint8_t kind = 2;
  bool operator==(const QuitConfirmation&) const = default;
};

// Recording first, then minutes being made, then the meeting watcher switched on (also when
// the settings cannot be read).
QuitConfirmation plan_quit_confirmation(AppHandle& app);

// Opens the question; its answer goes to on_quit_confirmation_result.
void show_quit_confirmation(AppHandle& app, platform::MessageDialogs& dialogs,
                            const QuitConfirmation& confirmation);

// OK, Yes or the "終了する" button quit with code 0; anything else cancels (kind 1 hides "main").
void on_quit_confirmation_result(AppHandle& app, std::uint8_t kind,
                                 const platform::MessageDialogResult& result);

// A click on the tray menu item `id`; UI thread.
void on_tray_menu_event(AppHandle& app, platform::MessageDialogs& dialogs, std::string_view id);

// What the tray is built from: the menu of AppHandle::tray_menu(), tooltip "Tesmera",
// indicator id "<pid>-1", the built-in icon; clicks go to on_tray_menu_event.
platform::TrayOptions tray_options(AppHandle& app, platform::MessageDialogs& dialogs);

} // namespace tesmera::shell
