// Where the desktop program keeps its data, and the folder (project) names it saved there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tesmera::mcp {

// TESMERA_DATA_DIR verbatim when present and UTF-8 (an empty value included); otherwise HOME,
// else USERPROFILE, else "/tmp", joined with ".tesmera/data". Worked out at every call; nothing
// is created or tested.
std::string server_data_dir();

// Joins two path components without doubling a separator; an empty left side adds nothing.
std::string join_path(std::string_view left, std::string_view right);

// Folder id to folder name.
using FolderNames = std::unordered_map<std::string, std::string>;

struct Folder {
  std::optional<std::string> id;
  std::optional<std::string> name;
};

// Reads folders.json of the data folder. Never fails: a missing, unreadable or invalid file
// (anywhere in it) gives the empty map, silently. Of two folders with one id the later wins.
FolderNames read_folder_names();

} // namespace tesmera::mcp
