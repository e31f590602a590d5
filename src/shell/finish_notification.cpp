/*
 * Words the desktop notification for a finished or failed meeting and hands it to the notifier,
 * unless the settings switch or the state of the main window suppresses it.
 */
#include "shell/finish_notification.hpp"

#include "platform/utf8.hpp"
#include "storage/settings.hpp"

namespace tesmera::shell {

FinishNotificationText finish_notification_text(std::string_view meeting_title,
                                                std::string_view kind, std::uint32_t action_items) {
  std::string name(platform::trim_unicode_space(meeting_title));
  if (name.empty())
    name = "打ち合わせ";
  if (kind == "done") {
    // With 3 action items the body ends in "アクションアイテム 3 件"; with 0 the plain sentence below is
    // used.
    if (action_items > 0)
      return {"議事録ができました",
              "「" + name + "」— アクションアイテム " + std::to_string(action_items) + " 件"};
    return {"議事録ができました", "「" + name + "」の議事録ができました"};
  }
  if (kind == "summary_failed")
    return {"要約だけ作れませんでした",
            "「" + name + "」の文字起こしはできています。開いて再試行できます。"};
  // Every kind other than the two exact strings above, an empty one included, reads as a failure.
  return {"議事録を作れませんでした",
          "「" + name + "」は処理できませんでした。録音は保存されています。"};
}

std::expected<void, std::string> notify_meeting_finished(const std::string& title,
                                                         const std::string& kind,
                                                         std::uint32_t action_items,
                                                         AppHandle& app) {
  // Only a stored false silences the notification: an unset switch or settings that fail to load
  // let it through.
  if (auto settings = storage::load_settings();
      settings && settings->finish_notification == std::optional<bool>(false))
    return {};
  platform::WebShell& shell = app.shell();
  if (shell.has_window(kMainWindowLabel)) {
    // A failed focus query counts as not focused, so the notification is shown rather than lost.
    const bool focused = shell.is_focused(kMainWindowLabel).value_or(false);
    const bool minimized = shell.is_minimized(kMainWindowLabel).value_or(false);
    if (focused && !minimized)
      return {};
  }
  const FinishNotificationText text = finish_notification_text(title, kind, action_items);
  platform::Notifier* notifier = app.notifier();
  if (notifier == nullptr)
    return std::unexpected(std::string(kNotificationFailedPrefix) + "no notification service");
  if (auto shown = notifier->show(text.title, text.body); !shown)
    return std::unexpected(std::string(kNotificationFailedPrefix) + shown.error());
  return {};
}

} // namespace tesmera::shell
