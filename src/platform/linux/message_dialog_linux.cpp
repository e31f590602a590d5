/*
 * Shows GTK message dialogs without waiting for them: show returns once the window is presented,
 * and the answer comes later through the dialog's response signal. A heap-allocated PendingAnswer
 * carries the labels and the callback from show to on_response. The signal connection owns it.
 */
#include <gtk/gtk.h>

#include "platform/message_dialog.hpp"

namespace tesmera::platform {

namespace {

struct PendingAnswer {
  std::string ok_label;
  std::string cancel_label;
  std::function<void(MessageDialogResult)> on_answer;
};

// A response from neither button, such as closing the window, leaves result at its default value.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingAnswer*>(data);
  MessageDialogResult result;
  if (response == GTK_RESPONSE_OK) {
    result = {MessageDialogAnswer::Ok, pending->ok_label};
  } else if (response == GTK_RESPONSE_CANCEL) {
    result = {MessageDialogAnswer::Cancel, pending->cancel_label};
  }
  // Destroying the dialog drops the connection that owns pending, so the callback is moved out
  // first and runs with the dialog already gone.
  auto on_answer = std::move(pending->on_answer);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (on_answer)
    on_answer(std::move(result));
}

GtkMessageType message_type(MessageDialogKind kind) {
  switch (kind) {
  case MessageDialogKind::warning:
    return GTK_MESSAGE_WARNING;
  case MessageDialogKind::error:
    return GTK_MESSAGE_ERROR;
  case MessageDialogKind::info:
    break;
  }
  return GTK_MESSAGE_INFO;
}

class GtkMessageDialogs final : public MessageDialogs {
public:
  void show(const MessageDialogRequest& request,
            std::function<void(MessageDialogResult)> on_answer) override {
    // "%s" keeps the message plain text; the dialog never parses it as markup.
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(request.kind),
                               GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    const bool two_buttons = !request.cancel_label.empty();
    if (two_buttons)
      gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_OK);
    // With two buttons Cancel is the default, so pressing Enter at once does not confirm.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    two_buttons ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    auto* pending = new PendingAnswer{request.ok_label, request.cancel_label, std::move(on_answer)};
    // The destroy notify frees pending along with the connection, so it is also released when the
    // dialog goes away without a response.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), pending,
        [](gpointer data, GClosure*) { delete static_cast<PendingAnswer*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
  }
};

} // namespace

std::unique_ptr<MessageDialogs> make_gtk_message_dialogs() {
  return std::make_unique<GtkMessageDialogs>();
}

} // namespace tesmera::platform
