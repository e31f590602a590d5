// The updater: asks the update manifest for a newer version, downloads the package it names,
// checks its minisign signature, and installs it by swapping the installation folder.
//
// Manifest (JSON, at most 64 KiB, at the address TESMERA_UPDATE_URL):
//   {"version": "0.4.101", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "url": "https://.../tesmera-0.4.101-linux.tar.gz", "signature": "<the .minisig text>"}
// The package is a .tar.gz of the installation folder as `cmake --install` lays it out
// (bin/tesmera, bin/tesmera-mcp, share/...), signed with the key whose public half is
// TESMERA_UPDATE_PUBKEY (the Base64 of the two-line minisign public key).
//
// Installing: the package is unpacked into a new sibling ".<name>.new-XXXXXX" of the
// installation folder and flushed; then the installation and the new folder change places in
// one rename (RENAME_EXCHANGE), and the old tree moves on to "<name>.previous". At every moment
// the installation folder holds a complete tree, old or new. The next successful start removes
// "<name>.previous" and whatever an interrupted update left beside it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace tesmera::shell {

inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::string_view kDevelopmentBuildUpdateText =
    "development build: updates are installed by rebuilding";
// The page recognises both texts and keeps its start-up check silent for them.
inline constexpr std::string_view kUpdatesNotConfiguredText =
    "updates are not configured (TESMERA_UPDATE_URL, TESMERA_UPDATE_PUBKEY)";

struct UpdaterSettings {
  std::string manifest_url; // empty: updates are off
  std::string public_key;   // Base64 of the minisign public key's text; empty: updates are off
  std::string extra_ca_file;
};

// From the configuration lookup (TESMERA_UPDATE_URL, TESMERA_UPDATE_PUBKEY, TESMERA_CA_FILE).
UpdaterSettings updater_settings();

struct UpdateManifest {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text);

// Dotted decimal versions compared part by part, missing parts counting as 0 ("1.2" equals
// "1.2.0"): negative, 0 or positive; nullopt when either is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

struct AvailableUpdate {
  UpdateManifest manifest;
  std::string current_version;
};

// {version, currentVersion, body, date}, as the page receives an update.
json::Value update_answer(const AvailableUpdate& update);

// Asks the manifest. No endpoint or no key: fails with kUpdatesNotConfiguredText, without
// touching the network (answering "no update" would claim a check that never happened).
std::expected<std::optional<AvailableUpdate>, std::string>
check_for_update(const UpdaterSettings& settings, std::string_view current_version);

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished } kind;
  std::optional<std::uint64_t> content_length; // Started: the announced length, if any
  std::uint64_t chunk_length = 0;              // Progress
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

// {"started":{"contentLength":N|null}}, {"progress":{"chunkLength":N}}, {"finished":{}}
json::Value download_event_json(const DownloadEvent& event);

// Streams the package into a new temporary file in `folder`, then checks its signature. On any
// failure the file is removed. Answers the verified file.
std::expected<std::filesystem::path, std::string>
download_update(const UpdaterSettings& settings, const UpdateManifest& manifest,
                const std::filesystem::path& folder, const DownloadListener& on_event);

// The installation folder of the running program (the folder above its bin/), or the
// development-build text.
std::expected<std::filesystem::path, std::string> installation_folder();

// Where the downloads of the running program go: beside its installation, or for a
// development build the system's temporary folder.
std::filesystem::path download_folder();

// Unpacks the verified package beside `installation` and swaps it in. Any failure removes the
// new folder and leaves the installation as it was.
std::expected<void, std::string> install_update(const std::filesystem::path& package,
                                                const std::filesystem::path& installation);

// At a successful start of an installed program: finishes an update the process doing it did
// not (the old tree still under its temporary name), removes "<name>.previous", unfinished new
// folders and left-over downloads beside the installation. Nothing for an installation that
// shares its folder with other programs (install_update refuses those).
void finish_update_at_start(const std::filesystem::path& installation);

// The start-up job: finish_update_at_start for an installed build; nothing for a development
// build.
void finish_update_of_this_installation();

namespace detail {
// Called between the two renames of an installation; tests stop the process there.
extern void (*between_renames_hook)();
} // namespace detail

// What the page's updater calls act on: the update of the last check and the package of the
// last download. One operation at a time; any thread.
class UpdaterService {
public:
  struct Options {
    std::function<UpdaterSettings()> settings = &updater_settings;
    std::string current_version;
    std::function<std::expected<std::filesystem::path, std::string>()> installation =
        &installation_folder;
    std::function<std::filesystem::path()> downloads = &download_folder;
  };
  explicit UpdaterService(Options options);
  ~UpdaterService();

  // The answer for the page: the update (update_answer) or null. Without update settings a
  // development build fails with kDevelopmentBuildUpdateText, an installed one with
  // kUpdatesNotConfiguredText.
  std::expected<json::Value, std::string> check();
  std::expected<void, std::string> download(const DownloadListener& on_event);
  std::expected<void, std::string> install();

private:
  struct State;
  Options options_;
  std::unique_ptr<State> state_;
};

} // namespace tesmera::shell
