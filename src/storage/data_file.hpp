// Reading the page's data files whole, telling "not there" apart from "cannot be read".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "storage/data_dir.hpp"

namespace tesmera::storage {

// Failure texts shared by the loaders and savers of the data files; the page shows them.
inline constexpr const char* kLoadFailedText = "データの読み込みに失敗しました。";
inline constexpr const char* kSaveFailedText = "データの保存に失敗しました。";

// The file's bytes; nullopt when the file does not exist (the system answered "no such file").
// Any other failure, permissions and I/O errors included, is an error: such a file is not
// missing, and treating it as missing would let the next save replace the user's data.
// Anything but a regular file (a FIFO, a device, a link to one) is unreadable (EINVAL; EISDIR
// for a folder) and is never opened in a way that could wait. `identity`, when given,
// receives which file was read.
std::expected<std::optional<std::string>, std::error_code>
read_file_if_present(const std::filesystem::path& path, FileIdentity* identity = nullptr);

// The whole content of an open file, which must be a regular file (EINVAL otherwise, EISDIR
// for a folder). `identity`, when given, receives which file it is.
std::expected<std::string, std::error_code> read_open_file(int fd,
                                                           FileIdentity* identity = nullptr);
// The same into `out`, whose room is kept: a reader of many files reuses one buffer instead of
// asking the allocator for (and handing back) a new one per file. Empty on failure.
std::error_code read_open_file(int fd, std::string& out, FileIdentity* identity = nullptr);

// Like read_file_if_present, but the bytes must also be UTF-8 text; text that is not UTF-8
// fails with std::errc::illegal_byte_sequence.
std::expected<std::optional<std::string>, std::error_code>
read_text_file_if_present(const std::filesystem::path& path, FileIdentity* identity = nullptr);

// Loads a data file that the data guard protects: nullopt when missing, the parsed value,
// or the text to answer. A file that does not parse is moved aside (the path must still name
// the file that was read) and answered with `corrupt_text`; one that cannot be moved stays
// and is answered with kLoadFailedText, so that no later save overwrites it.
template <class T, class Parse>
std::expected<std::optional<T>, std::string> load_guarded(const std::filesystem::path& path,
                                                          const char* corrupt_text, Parse parse) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileIdentity identity;
    auto text = read_text_file_if_present(path, &identity);
    if (!text)
      return std::unexpected(kLoadFailedText);
    if (!*text)
      return std::optional<T>{};
    if (std::optional<T> value = parse(**text))
      return value;
    const auto moved = quarantine_corrupt_file(path, identity);
    if (moved.outcome == QuarantineOutcome::Moved)
      return std::unexpected(corrupt_text);
    if (moved.outcome == QuarantineOutcome::Failed)
      return std::unexpected(kLoadFailedText);
  }
  return std::unexpected(kLoadFailedText); // replaced twice while we looked: try again later
}

} // namespace tesmera::storage
