// How paths that the page hands over are taken apart and compared, and the rule that keeps
// the page's reads and writes inside the data folder.
//
// Paths arrive as text and are taken apart component by component: repeated separators, a
// trailing separator and "." components in the middle make no difference, so "out//a.txt",
// "out/./a.txt" and "out/a.txt" name the same file and "out/" the same folder as "out".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmera::storage {

namespace fs = std::filesystem;

// The path's components: "/" first for an absolute path, a "." only as the very first
// component, no empty ones.
std::vector<std::string> path_components(std::string_view path);

// The last component when it is a normal name (not "/", "." or ".."); nullopt otherwise.
std::optional<std::string> path_file_name(std::string_view path);

// The folder part: every component but the last, joined again ("" for a bare file name).
// Meaningful only when the path has a file name.
fs::path path_folder(std::string_view path);

// A file name without its last extension. A name without a dot, or whose only dot is its
// first character, is its own stem; ".." has none.
std::optional<std::string> file_stem_of(std::string_view name);

// True when the two paths have the same components (names compared exactly).
bool same_path(const fs::path& a, const fs::path& b);

// True when the path has a folder part and that folder is `folder`, compared as paths.
bool lies_directly_in(std::string_view path, const fs::path& folder);

// The page renders Markdown that the backend wrote, so whatever the page asks for may have
// been asked by an injected script. Reads and writes of meeting files therefore stay inside
// the data folder: the path is resolved (links followed, "." and ".." removed, a missing tail
// taken as written) and must lie below the data folder's own resolved path. Answers the
// resolved path, or the refusal text.
std::expected<fs::path, std::string> resolve_inside_data_dir(std::string_view path);

inline constexpr std::string_view kOutsideDataDirText =
    "データフォルダの外にあるファイルは読み書きできません。";

} // namespace tesmera::storage
