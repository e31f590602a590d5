// File-open dialogs that stay open until the test answers them.
#pragma once

#include <vector>

#include "platform/file_chooser.hpp"

namespace tesmera::platform {

class FakeFileChoosers final : public FileChoosers {
public:
  struct Open {
    FileOpenRequest request;
    std::function<void(std::optional<std::string>)> on_chosen;
  };

  void open_file(const FileOpenRequest& request,
                 std::function<void(std::optional<std::string>)> on_chosen) override {
    open_.push_back({request, std::move(on_chosen)});
  }

  const std::vector<Open>& open() const { return open_; }

  // Answers the oldest open dialog; false when none is open.
  bool choose(std::optional<std::string> path) {
    if (open_.empty())
      return false;
    Open dialog = std::move(open_.front());
    open_.erase(open_.begin());
    dialog.on_chosen(std::move(path));
    return true;
  }

private:
  std::vector<Open> open_;
};

} // namespace tesmera::platform
