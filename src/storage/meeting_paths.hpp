// How paths that the page hands over are taken apart and compared, and the rules that keep
// the page's reads and writes inside the output folder.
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
#include <system_error>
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

// Resolves a path the page handed over and answers it only when it lies strictly below one of
// `roots`. The path is resolved with links followed, "." removed and a missing tail taken as
// written; each root is resolved the same way (a root that is itself a link, say to a bigger
// disk, counts where it points). A path holding ".." or a NUL byte, a relative path that
// resolves elsewhere, and a root that does not exist never match. Answers the resolved path,
// or the refusal text kOutsideDataDirText. This is the one confinement check of the program:
// every rule below is built on it.
std::expected<fs::path, std::string> resolve_inside_roots(std::string_view path,
                                                          const std::vector<fs::path>& roots);

// Opens `resolved` (an answer of resolve_inside_roots for the same roots) beneath the root
// that holds it, with open(2) `flags`. The kernel resolves it with RESOLVE_BENEATH, so a
// folder swapped for a link after the check cannot lead outside; where openat2 is missing,
// a link is still refused as the last component. Answers the descriptor (the caller closes it).
std::expected<int, std::error_code>
open_inside_roots(const fs::path& resolved, const std::vector<fs::path>& roots, int flags);

// The page renders Markdown that the backend wrote, so whatever the page asks for may have
// been asked by an injected script. Its meeting files therefore stay inside the output folder:
// the output folder itself, and in an installed build the output folder of the Documents data
// folder (meetings taken over by the one-time copy still name their files there). Audio
// commands and the shell's local-file serving use the same rule.
std::vector<fs::path> output_roots();
std::expected<fs::path, std::string> resolve_inside_output_dir(std::string_view path);

// The wider rule: anywhere below the data folder (and the Documents data folder in an
// installed build). For callers that need files beside the output folder.
std::vector<fs::path> data_roots();
std::expected<fs::path, std::string> resolve_inside_data_dir(std::string_view path);

inline constexpr std::string_view kOutsideDataDirText =
    "データフォルダの外にあるファイルは読み書きできません。";

} // namespace tesmera::storage
