// The page's folders (folders.json) and its two synchronisation texts (sync_cursor.json,
// pending_deletes.json). The folder list is checked as records; the two texts are the page's
// own and are stored byte for byte.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace tesmera::storage {

struct FolderData {
  std::string id;
  std::string name;
  std::optional<std::string> accountUid;

  bool operator==(const FolderData&) const = default;
};

inline constexpr const char* kFoldersCorruptText = "データファイルが破損していたため退避しました。";

// Command load_folders: [] when folders.json does not exist; "データの読み込みに失敗しました。"
// when it cannot be read (left in place); a file that does not parse is moved aside.
std::expected<std::vector<FolderData>, std::string> load_folders();
// Command save_folders: replaces folders.json whole; "データの保存に失敗しました。".
std::expected<void, std::string> save_folders(const std::vector<FolderData>& folders);

// Commands load_sync_cursor / load_pending_deletes: the stored text unchanged, or "{}" / "[]"
// when it cannot be read. Never fail.
std::expected<std::string, std::string> load_sync_cursor();
std::expected<std::string, std::string> load_pending_deletes();
// Commands save_sync_cursor / save_pending_deletes: the text's bytes replace the file; the
// failure text is the system's own for the error.
std::expected<void, std::string> save_sync_cursor(const std::string& content);
std::expected<void, std::string> save_pending_deletes(const std::string& content);

} // namespace tesmera::storage

template <> struct tesmera::json::Record<tesmera::storage::FolderData> {
  using T = tesmera::storage::FolderData;
  static constexpr std::string_view name = "FolderData";
  static constexpr auto fields = std::make_tuple(required("id", &T::id), required("name", &T::name),
                                                 optional("accountUid", &T::accountUid, true));
};
