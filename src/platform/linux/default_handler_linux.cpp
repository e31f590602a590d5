#include <gio/gio.h>

#include "platform/default_handler.hpp"

namespace tesmera::platform {

std::expected<void, std::string> open_with_default_handler(const std::filesystem::path& file) {
  GFile* g_file = g_file_new_for_path(file.c_str());
  char* uri = g_file_get_uri(g_file);
  g_object_unref(g_file);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (launched)
    return {};
  std::string text = error != nullptr ? error->message : "no program opens this file";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

} // namespace tesmera::platform
