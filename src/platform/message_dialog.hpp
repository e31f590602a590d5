// A message dialog with an OK button and, unless its label is empty, a cancel button, shown
// without a parent and without blocking the UI loop; the answer arrives later through a
// callback on the UI thread. Title and message are plain text, never markup.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tesmera::platform {

enum class MessageDialogKind { info, warning, error };

struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::string ok_label;
  std::string cancel_label; // the default button: Enter never confirms; empty: no such button
  MessageDialogKind kind = MessageDialogKind::info;
};

enum class MessageDialogAnswer { Ok, Yes, Cancel, No, Closed };

struct MessageDialogResult {
  MessageDialogAnswer answer = MessageDialogAnswer::Closed;
  std::string pressed_label; // the label of the button pressed, empty when closed
};

class MessageDialogs {
public:
  virtual ~MessageDialogs() = default;
  // Opens the dialog and returns at once; `on_answer` runs once when the user answers.
  virtual void show(const MessageDialogRequest& request,
                    std::function<void(MessageDialogResult)> on_answer) = 0;
};

// GtkMessageDialogs; call on the UI thread of the GTK backend.
std::unique_ptr<MessageDialogs> make_gtk_message_dialogs();

} // namespace tesmera::platform
