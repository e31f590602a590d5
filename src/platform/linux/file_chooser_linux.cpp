/*
 * Shows GTK's native open dialog without blocking and reports the outcome later through a
 * callback. Each open_file call puts its callback in a heap object that travels with the dialog's
 * "response" signal. The handler turns the response into a path or nothing, frees both objects and
 * then runs the callback.
 */
#include <gtk/gtk.h>

#include <cctype>

#include "platform/file_chooser.hpp"

namespace tesmera::platform {

namespace {

struct PendingChoice {
  std::function<void(std::optional<std::string>)> on_chosen;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  std::optional<std::string> chosen;
  // Any other response leaves chosen empty, so the callback still runs and learns that no file was
  // picked.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  // The callback is moved out first, so it runs after its holder and the dialog are released and
  // may itself open another dialog.
  auto on_chosen = std::move(pending->on_chosen);
  delete pending;
  g_object_unref(dialog);
  if (on_chosen)
    on_chosen(std::move(chosen));
}

// "wav" -> "*.[wW][aA][vV]": the chooser's patterns match case-sensitively.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // A bracketed wildcard stands for itself: "*" becomes "[*]" and matches just a star.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

class GtkFileChoosers final : public FileChoosers {
public:
  void open_file(const FileOpenRequest& request,
                 std::function<void(std::optional<std::string>)> on_chosen) override {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!request.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter_name.c_str());
      for (const std::string& extension : request.extensions)
        gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter); // takes the filter
    }
    // Owned by the signal handler from here on, which deletes it after one response.
    auto* pending = new PendingChoice{std::move(on_chosen)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

} // namespace

std::unique_ptr<FileChoosers> make_gtk_file_choosers() {
  return std::make_unique<GtkFileChoosers>();
}

} // namespace tesmera::platform
