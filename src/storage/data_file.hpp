// Reading the page's data files whole, telling "not there" apart from "cannot be read".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tesmera::storage {

// Failure texts shared by the loaders and savers of the data files; the page shows them.
inline constexpr const char* kLoadFailedText = "データの読み込みに失敗しました。";
inline constexpr const char* kSaveFailedText = "データの保存に失敗しました。";

// The file's bytes; nullopt when the file does not exist (the system answered "no such file").
// Any other failure, permissions and I/O errors included, is an error: such a file is not
// missing, and treating it as missing would let the next save replace the user's data.
std::expected<std::optional<std::string>, std::error_code>
read_file_if_present(const std::filesystem::path& path);

// Like read_file_if_present, but the bytes must also be UTF-8 text; text that is not UTF-8
// fails with std::errc::illegal_byte_sequence.
std::expected<std::optional<std::string>, std::error_code>
read_text_file_if_present(const std::filesystem::path& path);

} // namespace tesmera::storage
