// The updater: asks the update manifest for a newer version, downloads the package it names,
// checks its minisign signature, and installs it by swapping the installation folder.
//
// Manifest (JSON, at most 64 KiB, at the address TESMERA_UPDATE_URL):
//   {"version": "0.4.101", "notes": "...", "pub_date": "2026-12-01T00:00:00Z",
//    "url": "https://.../tesmera-0.4.101-linux.tar.gz", "signature": "<the .minisig text>"}
// The package is a .tar.gz of the installation folder as `cmake --install` lays it out
// (bin/tesmera, bin/tesmera-mcp, share/..., the list of installed files), at most 512 MiB,
// signed with the key whose public half is TESMERA_UPDATE_PUBKEY (the Base64 of the two-line
// minisign public key) and with the trusted comment "tesmera <version>", the manifest's version:
// a signed older package offered as a newer version is refused.
//
// Only a folder of the program's own is ever swapped: it holds the list of installed files
// (kInstallationMarker, written by the install rules) and nothing that list does not name. A
// shared prefix such as ~/.local or /usr/local is refused, and so is a tree beside the
// installation that holds anything else, rather than removed.
//
// Downloading: only once the installation is known to be one that can be updated, into a file
// beside it that loses its name as soon as it is created; the signature is checked on that open
// file and the same file is unpacked, so nothing can be put in its place in between.
//
// Installing: the package is unpacked into a new sibling ".<name>.new-XXXXXX" of the
// installation folder, marked as the updater's own (kStagingMark, written before anything else)
// until it is complete, and flushed; its desktop entries are pointed at the installation's own
// programs (the package was built for some prefix, not necessarily this one). Then the
// installation and the new folder change places in one rename (RENAME_EXCHANGE), and the old
// tree moves on to "<name>.previous". At every moment the installation folder holds a complete
// tree, old or new; a file system without that exchange (NFS, CIFS, FUSE) is refused. The next
// successful start removes "<name>.previous" and whatever an interrupted update left beside it:
// a ".<name>.new-*" folder only when it carries the mark or is a whole listed tree.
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
inline constexpr std::uint64_t kMaxPackageBytes = 512 * 1024 * 1024;
// In the installation folder: "# ..." comment lines, then every installed file (links
// included), one path relative to the folder a line.
inline constexpr std::string_view kInstallationMarker = ".tesmera-installation";
// In a new folder the updater is filling: the folder is the updater's to remove.
inline constexpr std::string_view kStagingMark = ".tesmera-update-staging";
inline constexpr std::string_view kDevelopmentBuildUpdateText =
    "development build: updates are installed by rebuilding";
// The page recognises both texts and keeps its start-up check silent for them.
inline constexpr std::string_view kUpdatesNotConfiguredText =
    "updates are not configured (TESMERA_UPDATE_URL, TESMERA_UPDATE_PUBKEY)";

struct UpdaterSettings {
  std::string manifest_url; // empty: updates are off
  std::string public_key;   // Base64 of the minisign public key's text; empty: updates are off
  std::string extra_ca_file;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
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

// A downloaded package whose signature was checked: the open file it was checked on, with no
// name in any folder. Closing it frees its space.
class UpdatePackage {
public:
  explicit UpdatePackage(int fd) : fd_(fd) {}
  UpdatePackage(UpdatePackage&& other) noexcept;
  UpdatePackage& operator=(UpdatePackage&& other) noexcept;
  UpdatePackage(const UpdatePackage&) = delete;
  UpdatePackage& operator=(const UpdatePackage&) = delete;
  ~UpdatePackage();
  int fd() const { return fd_; }

private:
  int fd_;
};

// Streams the package into a new file in `folder` that is unlinked at once, then checks its
// signature and that its trusted comment names the manifest's version. A package announcing or
// sending more than `max_package_bytes` is stopped there. Answers the verified file; nothing of
// it is left in `folder` either way.
std::expected<UpdatePackage, std::string> download_update(const UpdaterSettings& settings,
                                                          const UpdateManifest& manifest,
                                                          const std::filesystem::path& folder,
                                                          const DownloadListener& on_event);

// The installation folder of the running program (the folder above its bin/), or the
// development-build text.
std::expected<std::filesystem::path, std::string> installation_folder();

// Where the downloads of the running program go: beside its installation, or for a
// development build the system's temporary folder.
std::filesystem::path download_folder();

// Whether an update could replace `installation`: a folder of its own that holds only the files
// its list names. The error says what is in the way.
std::expected<void, std::string> check_updatable(const std::filesystem::path& installation);

// Unpacks the verified package (an open file, read from its start) beside `installation`,
// points its desktop entries at the installation's programs and swaps it in, when the
// installation and the package each hold only the files their list names. Any failure removes
// the new folder and leaves the installation as it was.
std::expected<void, std::string> install_update(int package,
                                                const std::filesystem::path& installation);

// At a successful start of an installed program: finishes an update the process doing it did
// not (the old tree still under its temporary name), removes "<name>.previous", unfinished new
// folders (those carrying kStagingMark) and left-over downloads beside the installation; a tree
// there holding anything its list does not name, or a folder named like a new one without the
// mark or a list, stays. Nothing for an installation that is not a folder of its own
// (install_update refuses those).
void finish_update_at_start(const std::filesystem::path& installation);

// The start-up job: finish_update_at_start for an installed build; nothing for a development
// build.
void finish_update_of_this_installation();

namespace detail {
// Exchanges two folders in one step, as renameat2 with RENAME_EXCHANGE answers; tests put a file
// system without the exchange here.
extern int (*exchange_folders)(const char* a, const char* b);
// Called between the exchange and the move of the old tree; tests stop the process there.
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
