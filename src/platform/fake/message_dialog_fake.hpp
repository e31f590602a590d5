// Message dialogs that stay open until the test answers them.
#pragma once

#include <vector>

#include "platform/message_dialog.hpp"

namespace tesmera::platform {

class FakeMessageDialogs final : public MessageDialogs {
public:
  struct Open {
    MessageDialogRequest request;
    std::function<void(MessageDialogResult)> on_answer;
  };

  void show(const MessageDialogRequest& request,
            std::function<void(MessageDialogResult)> on_answer) override {
    open_.push_back({request, std::move(on_answer)});
  }

  const std::vector<Open>& open() const { return open_; }

  // Answers the oldest open dialog; false when none is open.
  bool answer(MessageDialogResult result) {
    if (open_.empty())
      return false;
    Open dialog = std::move(open_.front());
    open_.erase(open_.begin());
    dialog.on_answer(std::move(result));
    return true;
  }

private:
  std::vector<Open> open_;
};

} // namespace tesmera::platform
