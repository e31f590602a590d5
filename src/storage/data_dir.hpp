// Where the application's files live, and the two operations every store stands on:
// atomic replacement of a file and moving an unparsable data file aside.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tesmera::storage {

namespace fs = std::filesystem;

// The build tree's output folders; a program running from inside one is a development build.
inline constexpr std::string_view kDebugOutputDir = "/target/debug/";
inline constexpr std::string_view kReleaseOutputDir = "/target/release/";
// Name of the folder holding the desktop application's native code in the source tree.
inline constexpr std::string_view kNativeProjectDir = "src";

// True for an installed build, false when the running program lies in target/debug or
// target/release. The second form decides for a given program path (backslashes allowed).
bool is_installed_build();
bool is_installed_build_path(std::string_view program_path);

// Base folder: holds data/ and .env. Installed: $HOME/.tesmera (copies ~/Documents/tesmera/data
// and .env once); development: the working directory shortened to the repository. Never fails.
fs::path base_dir();
// TESMERA_DATA_DIR, else base_dir()/data; created (failure ignored). Never fails.
fs::path data_dir();
// data_dir()/output; created (failure ignored). Never fails.
fs::path output_dir();

// The folder an older installed version kept its data in ($HOME/Documents/tesmera/data). Its
// contents are copied once into the data folder, but meetings saved back then still name
// their files there.
fs::path documents_data_dir();

// Copies a folder tree; the first error ends the copy and is returned (what was copied stays).
std::error_code copy_folder_tree(const fs::path& source, const fs::path& destination);

// Replaces `target` whole: exclusive temporary "<name>.tmp.<pid>.<n>" beside it, flushed to
// disk, renamed over the target, folder flushed. On failure the temporary is removed and the
// target is untouched; the error is the failing step's.
std::expected<void, std::error_code> write_file_atomic(const fs::path& target,
                                                       std::string_view bytes);

// Renames an unparsable data file to "<name>.corrupt_<unix seconds>" (a free name is chosen
// when that exists) and prints one "[data-guard] ..." line to standard error. Returns the new
// path (empty when the rename failed).
fs::path quarantine_corrupt_file(const fs::path& path);

// Flushes a folder's entries (a rename into it, say) to disk; failures are ignored.
void sync_folder(const fs::path& folder);

// The system's text for an input/output error, as put into failure texts.
std::string io_error_text(const std::error_code& ec);

// Commands.
std::expected<std::string, std::string> get_data_dir();
std::expected<std::string, std::string>
get_output_dir(); // "出力ディレクトリのパスを取得できませんでした。"

namespace detail {
// The two halves of base_dir(), for callers that already know the kind of build.
fs::path installed_base_dir();
fs::path development_base_dir(fs::path working_dir);
} // namespace detail

} // namespace tesmera::storage
