// The native dialogs in a real X session: what the page asked for is what the user sees, text
// stays text, and Escape answers no.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_chooser.hpp"
#include "platform/message_dialog.hpp"

namespace tesmera::platform {
namespace {

using namespace std::chrono_literals;

class RealDialogs : public ::testing::Test {
protected:
  void SetUp() override {
    // Settings in memory and local files only: nothing of this process outlives the session
    // bus, which ends before the process does.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
  }

  // Closed dialogs write their settings late; let them finish while the session still runs.
  void TearDown() override {
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
    g_settings_sync();
    if (GdkDisplay* display = gdk_display_get_default())
      gdk_display_flush(display);
  }

  // Runs the UI loop until `done` holds or 10 s passed.
  static bool pump(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // The mapped top-level window of type `type` titled `title`, or null.
  static GtkWidget* find_window(GType type, const std::string& title) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l != nullptr; l = l->next) {
      auto* w = GTK_WIDGET(l->data);
      const char* t = gtk_window_get_title(GTK_WINDOW(w));
      if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_mapped(w) && t != nullptr &&
          title == t)
        found = w;
    }
    g_list_free(all);
    return found;
  }

  // Presses Escape in `window`, as the keyboard would.
  static void press_escape(GtkWidget* window) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = GDK_KEY_Escape;
    event->key.time = GDK_CURRENT_TIME;
    GdkDisplay* display = gtk_widget_get_display(window);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape,
                                          &keys, &count) &&
        count > 0)
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  static std::string button_label(GtkWidget* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : "";
  }
};

TEST_F(RealDialogs, AskShowsTitleKindAndLabelsAsPlainTextAndEscapeAnswersNo) {
  auto dialogs = make_gtk_message_dialogs();
  struct Case {
    MessageDialogKind kind;
    GtkMessageType type;
    std::string cancel; // empty: a message with one button
  };
  const Case cases[] = {
      {MessageDialogKind::warning, GTK_MESSAGE_WARNING, "やめる"},
      {MessageDialogKind::error, GTK_MESSAGE_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::optional<MessageDialogResult> answer;
    const std::string title = "「<i>営業</i>」を削除しますか？";
    dialogs->show({title, "<b>x</b>", "削除する", c.cancel, c.kind},
                  [&](MessageDialogResult r) { answer = r; });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(pump([&] { return (dialog = find_window(GTK_TYPE_MESSAGE_DIALOG, title)); }));
    GtkMessageType type;
    gchar* text = nullptr;
    gboolean markup = TRUE;
    g_object_get(dialog, "message-type", &type, "text", &text, "use-markup", &markup, nullptr);
    EXPECT_EQ(type, c.type);
    EXPECT_STREQ(text, "<b>x</b>");
    EXPECT_FALSE(markup);
    g_free(text);
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_OK), "削除する");
    EXPECT_EQ(button_label(dialog, GTK_RESPONSE_CANCEL), c.cancel);
    EXPECT_FALSE(answer.has_value()); // the call did not wait for the user

    press_escape(dialog);
    ASSERT_TRUE(pump([&] { return answer.has_value(); }));
    EXPECT_NE(answer->answer, MessageDialogAnswer::Ok);
    EXPECT_NE(answer->answer, MessageDialogAnswer::Yes);
  }
}

TEST_F(RealDialogs, FileOpenDialogCancelledWithEscapeChoosesNothing) {
  auto choosers = make_gtk_file_choosers();
  std::optional<std::optional<std::string>> chosen;
  choosers->open_file({"音声ファイルを選択", "音声", {"wav", "mp3"}},
                      [&](std::optional<std::string> path) { chosen = std::move(path); });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump(
      [&] { return (dialog = find_window(GTK_TYPE_FILE_CHOOSER_DIALOG, "音声ファイルを選択")); }));
  press_escape(dialog);
  ASSERT_TRUE(pump([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, std::nullopt);
}

} // namespace
} // namespace tesmera::platform
