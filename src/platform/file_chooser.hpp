// The file-open dialog, shown without blocking the UI loop; the chosen path (or none) arrives
// later through a callback on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesmera::platform {

struct FileOpenRequest {
  std::string title;
  std::string filter_name;             // the filter's label; empty: no filter
  std::vector<std::string> extensions; // without the dot, matched ignoring case
};

class FileChoosers {
public:
  virtual ~FileChoosers() = default;
  // Opens the dialog and returns at once; `on_chosen` runs once, with nullopt when the user
  // chose nothing.
  virtual void open_file(const FileOpenRequest& request,
                         std::function<void(std::optional<std::string>)> on_chosen) = 0;
};

// GtkFileChooserNative (the desktop portal's dialog where there is one); call on the UI thread.
std::unique_ptr<FileChoosers> make_gtk_file_choosers();

} // namespace tesmera::platform
