/*
 * Builds the tray's options and acts on its clicks. A click on quit first asks
 * plan_quit_confirmation what would be lost; kind 2 exits at once, the other kinds are logged and
 * put to the user, and the answer arrives later in on_quit_confirmation_result, which exits or
 * cancels. The AppHandle and the dialogs are held by reference throughout, so both must outlive
 * the tray and an open question.
 */
#include "shell/tray_actions.hpp"

#include "shell/settings_switches.hpp"
#include <unistd.h>

#include "config/app_logo.hpp"
#include "storage/event_log.hpp"

namespace tesmera::shell {

namespace {

constexpr std::string_view kQuitLabel = "終了する";

} // namespace

QuitConfirmation plan_quit_confirmation(AppHandle& app) {
  AppState& state = app.state();
  bool recording = false;
  {
    // The block ends the lock before the other checks run; a poisoned state counts as not
    // recording.
    auto guard = state.recording.lock();
    recording = !guard.poisoned() && guard->recording;
  }
  const bool making_minutes = state.processing_count.load() != 0;
  if (recording)
    return {"録音中です。終了すると、この録音は保存されません。", "録音中に終了しますか？",
            std::string(kQuitLabel), "戻る", 0};
  if (making_minutes)
    return {"議事録を作っています。終了すると、作りかけの議事録は途中で止まり、もう一度作るのに時間"
            "がかかります。\nウィンドウを閉じるだけなら、裏で作り続けます。",
            "議事録を作っている途中です", std::string(kQuitLabel), "閉じるだけ", 1};
  if (get_meeting_detection())
    return {"終了すると、会議が始まったときの呼びかけも止まります。\nウィンドウを閉じるだけなら常"
            "駐したままです。",
            "終了しますか？", std::string(kQuitLabel), "閉じるだけ", 1};
  // The default kind is 2, which on_tray_menu_event takes as quitting without a question.
  return {};
}

void show_quit_confirmation(AppHandle& app, platform::MessageDialogs& dialogs,
                            const QuitConfirmation& confirmation) {
  platform::MessageDialogRequest request{confirmation.title, confirmation.message,
                                         confirmation.ok_label, confirmation.cancel_label};
  // Only the kind is copied into the callback, since the confirmation may be gone when the answer
  // comes.
  dialogs.show(request, [&app, kind = confirmation.kind](platform::MessageDialogResult result) {
    on_quit_confirmation_result(app, kind, result);
  });
}

void on_quit_confirmation_result(AppHandle& app, std::uint8_t kind,
                                 const platform::MessageDialogResult& result) {
  using platform::MessageDialogAnswer;
  // The label test works because plan_quit_confirmation puts this same constant on the button.
  const bool confirmed = result.answer == MessageDialogAnswer::Ok ||
                         result.answer == MessageDialogAnswer::Yes ||
                         result.pressed_label == kQuitLabel;
  if (confirmed) {
    storage::append_app_event("quit_confirmed", json::Value::object());
    app.exit(0);
    return;
  }
  storage::append_app_event("quit_cancelled", json::Value::object());
  // For kind 1 the cancel button reads "閉じるだけ", so cancelling also hides the window; for kind 0 it
  // reads "戻る" and the window stays as it is.
  if (kind == 1)
    app.shell().post([&app] {
      if (app.shell().has_window(kMainWindowLabel))
        app.shell().hide(kMainWindowLabel);
    });
}

void on_tray_menu_event(AppHandle& app, platform::MessageDialogs& dialogs, std::string_view id) {
  platform::WebShell& shell = app.shell();
  const bool has_main = shell.has_window(kMainWindowLabel);
  if (id == "show") {
    if (has_main)
      app.show_main_window();
  } else if (id == "settings") {
    app.emit("tray-action", json::Value("settings"));
    if (has_main) {
      shell.show(kMainWindowLabel);
      shell.focus(kMainWindowLabel);
    }
  } else if (id == "new_meeting_system") {
    app.emit("tray-action", json::Value("start_system"));
  } else if (id == "new_meeting_mic") {
    app.emit("tray-action", json::Value("start_mic"));
  } else if (id == "quit") {
    QuitConfirmation confirmation = plan_quit_confirmation(app);
    if (confirmation.kind == 2) {
      app.exit(0);
      return;
    }
    json::Value detail = json::Value::object();
    detail["from"] = "tray";
    storage::append_app_event("quit_requested", std::move(detail));
    show_quit_confirmation(app, dialogs, confirmation);
  }
}

platform::TrayOptions tray_options(AppHandle& app, platform::MessageDialogs& dialogs) {
  platform::TrayOptions options;
  // Process 4321 gets the id "4321-1", so two running copies do not share one.
  options.indicator_id = std::to_string(::getpid()) + "-1";
  options.tooltip = "Tesmera";
  const auto icon = config::tray_icon_png();
  // The size is passed along because PNG data holds zero bytes, at which a plain C string would
  // end.
  options.icon_png = std::string(reinterpret_cast<const char*>(icon.data()), icon.size());
  for (const TrayMenuItem& item : app.tray_menu())
    options.items.push_back({item.id, item.text, item.enabled});
  options.on_click = [&app, &dialogs](std::string_view id) {
    on_tray_menu_event(app, dialogs, id);
  };
  return options;
}

} // namespace tesmera::shell
