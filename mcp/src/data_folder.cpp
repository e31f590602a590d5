/*
 * Works out the data folder from environment variables and loads the id-to-name map from
 * folders.json in it. read_folder_names builds the path with server_data_dir and join_path, checks
 * the text as UTF-8, then parses it by the Record description of Folder.
 */
#include "data_folder.hpp"

#include <cstdlib>
#include <vector>

#include "textscan/file_reader.hpp"
#include "textscan/utf8_check.hpp"
#include "json/json.hpp"

template <> struct tesmera::json::Record<tesmera::mcp::Folder> {
  static constexpr std::string_view name = "Folder";
  static constexpr auto fields =
      std::make_tuple(optional("id", &tesmera::mcp::Folder::id, true),
                      optional("name", &tesmera::mcp::Folder::name, true));
};

namespace tesmera::mcp {
using namespace textscan;
namespace {

// A variable counts when present (also empty) and valid UTF-8.
const char* usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value))
    return nullptr;
  return value;
}

} // namespace

std::string join_path(std::string_view left, std::string_view right) {
  std::string out(left);
  if (!out.empty() && out.back() != '/')
    out += '/';
  out += right;
  return out;
}

std::string server_data_dir() {
  // An empty value is returned too; join_path then leaves just "folders.json", a path relative to
  // the working directory.
  if (const char* dir = usable_env("TESMERA_DATA_DIR"))
    return dir;
  const char* home = usable_env("HOME");
  if (home == nullptr)
    home = usable_env("USERPROFILE");
  if (home == nullptr)
    home = "/tmp";
  return join_path(join_path(home, ".tesmera"), "data");
}

FolderNames read_folder_names() {
  FolderNames names;
  std::string text;
  // A returned value is the cause of a failure, so this branch is taken when the read fails.
  if (read_whole_file(join_path(server_data_dir(), "folders.json"), text))
    return names;
  if (!is_valid_utf8(text))
    return names;
  auto folders = json::read_utf8<std::vector<Folder>>(text);
  if (!folders)
    return names;
  for (Folder& folder : *folders) {
    // An entry without an id or a name is dropped by itself; the others are kept.
    if (folder.id && folder.name)
      names[std::move(*folder.id)] = std::move(*folder.name);
  }
  return names;
}

} // namespace tesmera::mcp
