#include "platform/web_shell.hpp"

#include <glib.h>

#include "json/json.hpp"

namespace tesmera::platform {

std::optional<Monitor> WebShell::primary_monitor() const {
  const std::vector<Monitor> all = monitors();
  for (const Monitor& m : all)
    if (m.primary)
      return m;
  if (!all.empty())
    return all.front();
  return std::nullopt;
}

std::vector<std::string> local_paths_of_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    // A URI list may carry comment lines and stray white space around entries.
    const auto first = uri.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || uri[first] == '#')
      continue;
    const auto last = uri.find_last_not_of(" \t\r\n");
    const std::string entry = uri.substr(first, last - first + 1);
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(entry.c_str(), &host, nullptr);
    // A file on another machine shares only its name with one here.
    const bool here = host == nullptr || std::string_view(host) == "localhost" ||
                      std::string_view(host) == g_get_host_name();
    g_free(host);
    if (path == nullptr || !here) {
      g_free(path);
      continue;
    }
    std::string text(path);
    g_free(path);
    // The page reads the paths as text: names that are not UTF-8 cannot reach it intact.
    if (!text.empty() && json::is_utf8(text))
      paths.push_back(std::move(text));
  }
  return paths;
}

bool deliver_file_drop(WebShell& shell, std::string_view label,
                       const std::vector<std::string>& uris) {
  if (label != kFileDropWindow)
    return false;
  const std::vector<std::string> paths = local_paths_of_uris(uris);
  if (paths.empty())
    return false;
  json::Value payload = json::Value::object();
  payload["paths"] = paths;
  shell.emit_to(label, kFileDropEvent, json::write(payload, json::Style::Compact));
  return true;
}

} // namespace tesmera::platform
