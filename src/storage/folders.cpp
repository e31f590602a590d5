/*
 * Loads and saves the folder list as typed records and passes the two synchronisation texts
 * through without parsing them. Paths are built from data_dir() at each call and nothing is cached
 * between calls. Every save hands the whole content to write_file_atomic.
 */
#include "storage/folders.hpp"

#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::storage {
namespace {

std::string read_text_or(const char* file_name, const char* fallback) {
  auto text = read_text_file_if_present(data_dir() / file_name);
  // The outer test is a failed read, the inner one a file that isn't there. Both give the
  // fallback, so the caller can't tell them apart.
  if (!text || !*text)
    return fallback;
  return std::move(**text);
}

std::expected<void, std::string> write_text(const char* file_name, const std::string& content) {
  if (auto written = write_file_atomic(data_dir() / file_name, content); !written)
    return std::unexpected(io_error_text(written.error()));
  return {};
}

} // namespace

std::expected<std::vector<FolderData>, std::string> load_folders() {
  auto loaded = load_guarded<std::vector<FolderData>>(
      data_dir() / "folders.json", kFoldersCorruptText,
      [](const std::string& text) -> std::optional<std::vector<FolderData>> {
        // nullopt is how the parser tells load_guarded that the text is not a folder list.
        auto folders = json::read<std::vector<FolderData>>(text);
        return folders ? std::optional(std::move(*folders)) : std::nullopt;
      });
  if (!loaded)
    return std::unexpected(loaded.error());
  return loaded->value_or(std::vector<FolderData>{});
}

std::expected<void, std::string> save_folders(const std::vector<FolderData>& folders) {
  const std::string bytes = json::write_as(folders, json::Style::Pretty);
  // The cause of the failure is dropped for a fixed text here, while write_text passes on the
  // system's own.
  if (!write_file_atomic(data_dir() / "folders.json", bytes))
    return std::unexpected(kSaveFailedText);
  return {};
}

std::expected<std::string, std::string> load_sync_cursor() {
  return read_text_or("sync_cursor.json", "{}");
}

std::expected<std::string, std::string> load_pending_deletes() {
  return read_text_or("pending_deletes.json", "[]");
}

std::expected<void, std::string> save_sync_cursor(const std::string& content) {
  return write_text("sync_cursor.json", content);
}

std::expected<void, std::string> save_pending_deletes(const std::string& content) {
  return write_text("pending_deletes.json", content);
}

} // namespace tesmera::storage
