/*
 * Looks up the desktop's default program for a content type and launches it on one file, turning a
 * missing program or a failed launch into an error text.
 */
#include <gio/gio.h>

#include "platform/default_handler.hpp"

namespace tesmera::platform {

std::expected<void, std::string> open_with_default_handler(const std::filesystem::path& file,
                                                           std::string_view content_type) {
  const std::string type(content_type);
  GAppInfo* app = g_app_info_get_default_for_type(type.c_str(), FALSE);
  if (app == nullptr)
    return std::unexpected("no program opens " + type);
  GFile* g_file = g_file_new_for_path(file.c_str());
  GList* files = g_list_append(nullptr, g_file);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch(app, files, nullptr, &error);
  // The list holds a plain pointer, so freeing it and releasing the GFile are separate steps.
  g_list_free(files);
  g_object_unref(g_file);
  g_object_unref(app);
  if (launched)
    return {};
  std::string text = error != nullptr ? error->message : "the program could not be started";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

} // namespace tesmera::platform
