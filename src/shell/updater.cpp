/*
 * Reads a manifest that names a newer version, downloads its signed package and puts it in place
 * of the installation. UpdaterService runs check, download and install in that order, one at a
 * time: the first leaves a manifest for the second, the second an open package file for the third.
 * The new tree is filled in a marked folder beside the installation, compared with its own list of
 * files, then exchanged with the old tree in one step. The old tree becomes a ".previous" sibling,
 * which a later start or update removes.
 */
#include "shell/updater.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "config/service_config.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "shell/desktop_entry_exec.hpp"
#include "shell/minisign.hpp"
#include "shell/package_unpack.hpp"
#include "storage/data_dir.hpp"
#include "storage/data_file.hpp"

namespace tesmera::shell {

namespace fs = std::filesystem;

namespace detail {
namespace {
// RENAME_EXCHANGE swaps two existing paths atomically, so the installation path names a whole tree
// at every moment; a plain rename cannot replace a folder that is not empty.
int exchange_with_renameat2(const char* a, const char* b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}
} // namespace
// A replacement must return 0 on success and otherwise set errno, because swap_folders picks its
// error text by errno.
int (*exchange_folders)(const char* a, const char* b) = &exchange_with_renameat2;
// Called, when set, after the exchange and before the old tree is renamed, while the staged name
// holds the old version.
void (*between_renames_hook)() = nullptr;
} // namespace detail

namespace {

constexpr std::chrono::milliseconds kManifestTimeout{30'000};
// A package of a few tens of MiB over a slow line.
constexpr std::chrono::milliseconds kDownloadTimeout{60 * 60 * 1000};

// Splits a dotted version into its runs of digits: "1.10.0" gives 1, 10 and 0, while "v1.2",
// "1..2" and "1." give nothing, the last two because of an empty part. The parts are views into
// the caller's text, which must outlive them.
std::optional<std::vector<std::string_view>> version_parts(std::string_view v) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = v.find('.');
    const std::string_view part = v.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    parts.push_back(part);
    if (dot == std::string_view::npos)
      return parts;
    v.remove_prefix(dot + 1);
  }
}

// Decimal numbers of any length, compared without converting them.
int compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger: "010" and "9" become "10" and "9". For
  // "000" the search finds nothing, and min turns npos into the whole length, so every zero
  // becomes an empty text and "0" equals "000".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::expected<platform::HttpClient, std::string> make_client(const UpdaterSettings& settings,
                                                             std::chrono::milliseconds timeout) {
  platform::HttpClientOptions options;
  options.timeout = timeout;
  options.extra_ca_file = settings.extra_ca_file;
  return platform::HttpClient::create(std::move(options));
}

// For /opt/tesmera this is ".tesmera". install_update and finish_update_at_start both append
// ".new-" to it and must agree, or folders left behind would not be found.
std::string sibling_prefix(const fs::path& installation) {
  return "." + installation.filename().string();
}

fs::path previous_of(const fs::path& installation) {
  return installation.parent_path() / (installation.filename().string() + ".previous");
}

// Flushes the folder's own entries, the names created, renamed or removed in it, which syncing a
// file does not promise. Failures are ignored.
void sync_dir(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// What a folder holds against its list of installed files.
struct Ownership {
  std::string error;   // the folder or its list cannot be read
  bool listed = false; // it holds the list
  std::string foreign; // the first entry the list does not name (relative); empty: none
  std::set<std::string, std::less<>> files; // what the list names, the list itself included
};

// `staging`: the folder is one the updater is filling, whose mark is no stranger.
Ownership ownership_of(const fs::path& folder, bool staging = false) {
  // Without a list the walk is skipped and foreign stays empty, so callers must test listed as
  // well. A listed file that is absent from the folder is not noticed.
  Ownership o;
  auto list = storage::read_file_if_present(folder / kInstallationMarker);
  if (!list) {
    o.error = list.error().message();
    return o;
  }
  if (!*list)
    return o;
  o.listed = true;
  std::set<std::string, std::less<>>& files = o.files;
  files.emplace(kInstallationMarker);
  if (staging)
    files.emplace(kStagingMark);
  std::set<std::string, std::less<>> folders;
  std::string_view rest = **list;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty() || line.starts_with('#'))
      continue;
    files.emplace(line);
    // Every parent of a listed file is allowed as a folder: "share/applications/x.desktop" adds
    // "share" and "share/applications".
    for (auto slash = line.find('/'); slash != std::string_view::npos;
         slash = line.find('/', slash + 1))
      folders.emplace(line.substr(0, slash));
  }
  std::error_code ec;
  // A step that fails ends the walk with ec set; the test after the loop keeps a walk cut short
  // from passing as a complete one.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().lexically_relative(folder).string();
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a folder counts as a file and must be
    // listed by its own name. A folder that no listed file lies in is foreign even when empty.
    const bool is_folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
    if (is_folder ? !folders.contains(name) : !files.contains(name)) {
      o.foreign = name;
      return o;
    }
  }
  if (ec)
    o.error = ec.message();
  return o;
}

// Only a folder that holds nothing but the program's own files may be swapped: a shared prefix
// (~/.local, /usr/local) would take other programs and the user's files with it.
std::expected<void, std::string> check_dedicated(const fs::path& installation) {
  const Ownership o = ownership_of(installation);
  if (!o.error.empty())
    return std::unexpected("the installation cannot be read: " + o.error);
  if (!o.listed)
    return std::unexpected(
        "updates need an installation folder of its own: " + installation.string() +
        " holds no list of installed files (" + std::string(kInstallationMarker) +
        "); install Tesmera again into a folder of its own, for example "
        "with cmake --install --prefix ~/.local/opt/tesmera");
  if (!o.foreign.empty())
    return std::unexpected("updates need an installation folder of its own; " +
                           installation.string() + " also holds " + o.foreign);
  return {};
}

// A tree beside the installation (an old version, an old tree an interrupted swap left under the
// new folder's name) is removed only when it holds the list and everything in it is listed.
std::expected<void, std::string> remove_if_ours(const fs::path& tree) {
  struct stat st {};
  if (::lstat(tree.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return {};
    return std::unexpected(tree.string() + ": " + std::strerror(errno));
  }
  const Ownership o = ownership_of(tree);
  if (!o.error.empty())
    return std::unexpected(tree.string() + ": " + o.error);
  if (!o.foreign.empty())
    return std::unexpected(tree.string() + " also holds " + o.foreign +
                           ", which is not Tesmera's; move it away");
  if (!o.listed)
    return std::unexpected(tree.string() + " holds no list of installed files (" +
                           std::string(kInstallationMarker) + "); move it away");
  std::error_code ec;
  fs::remove_all(tree, ec);
  if (ec)
    return std::unexpected(tree.string() + ": " + ec.message());
  return {};
}

std::expected<void, std::string> swap_folders(const fs::path& installation,
                                              const fs::path& staged) {
  // This name must be free before the exchange, since the old tree cannot be renamed over a folder
  // that is not empty. If it cannot be cleared, the update stops with the installation untouched.
  const fs::path previous = previous_of(installation);
  // An earlier update's old tree, not yet removed.
  if (auto removed = remove_if_ours(previous); !removed)
    return std::unexpected("the previous version cannot be removed: " + removed.error());

  if (detail::exchange_folders(installation.c_str(), staged.c_str()) != 0) {
    // Two plain renames would leave no installation at all between them, and for good when
    // the process is stopped there.
    if (errno == EINVAL || errno == ENOSYS)
      return std::unexpected(
          "updates cannot be installed on this file system: it cannot exchange two folders "
          "in one step (NFS, CIFS and FUSE file systems cannot); install Tesmera on a local "
          "file system");
    return std::unexpected(std::string("the installation cannot be replaced: ") +
                           std::strerror(errno));
  }
  // The names have now changed places: installation is the new tree, staged the old one. The
  // exchange is synced before the old tree is moved on.
  sync_dir(installation.parent_path());
  if (detail::between_renames_hook)
    detail::between_renames_hook();
  // The new tree is in place; failing to rename the old one is left to the next start.
  if (::rename(staged.c_str(), previous.c_str()) == 0)
    sync_dir(installation.parent_path());
  return {};
}

// A regular file that its owner may execute; a symbolic link does not count, because lstat does
// not follow it.
bool is_program(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

bool carries_staging_mark(const fs::path& folder) {
  struct stat st {};
  return ::lstat((folder / kStagingMark).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The mark goes in before anything else, so that a folder stopped at any point of its filling is
// known at the next start as the updater's.
std::expected<void, std::string> mark_staging(const fs::path& staged) {
  // Only the name counts: carries_staging_mark looks for the file, never into it.
  auto fd = storage::create_file_no_replace(staged / kStagingMark);
  if (!fd)
    return std::unexpected("the new folder cannot be marked: " + fd.error().message());
  ::close(*fd);
  // Brings the mark's name to the disk before unpacking begins, so that a crash does not leave a
  // half-filled folder without it.
  sync_dir(staged);
  return {};
}

// Every listed desktop entry of the new tree names the installation's own programs.
std::expected<void, std::string> point_entries_at(const fs::path& staged, const Ownership& listed,
                                                  const fs::path& installation) {
  // Only ".desktop" files directly inside a folder named "applications" are touched. One that is
  // listed but absent fails the installation.
  for (const std::string& name : listed.files) {
    const fs::path entry = staged / name;
    if (entry.extension() != ".desktop" || entry.parent_path().filename() != "applications")
      continue;
    auto text = storage::read_file_if_present(entry);
    if (!text || !*text)
      return std::unexpected("the package's desktop entry cannot be read: " + name);
    // The callback tells which commands are the program's own: "tesmera" counts when the list
    // holds "bin/tesmera".
    auto pointed = point_desktop_entry_at(**text, installation, [&](std::string_view program) {
      return listed.files.contains("bin/" + std::string(program));
    });
    if (!pointed)
      return std::unexpected(pointed.error());
    if (*pointed == **text)
      continue;
    if (auto written = storage::write_file_atomic(entry, *pointed); !written)
      return std::unexpected("the package's desktop entry cannot be written: " + name);
  }
  return {};
}

} // namespace

UpdaterSettings updater_settings() {
  using config::Setting;
  return {config::service_setting(Setting::UpdateUrl),
          config::service_setting(Setting::UpdatePubkey), config::service_setting(Setting::CaFile)};
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text) {
  if (text.size() > kMaxManifestBytes)
    return std::unexpected("update manifest: larger than 64 KiB");
  auto value = json::parse(text);
  if (!value)
    return std::unexpected("update manifest: not JSON: " + value.error());
  if (!value->is_object())
    return std::unexpected("update manifest: not a JSON object");
  UpdateManifest m;
  for (auto [key, member] : {std::pair{"version", &m.version}, std::pair{"notes", &m.notes},
                             std::pair{"pub_date", &m.pub_date}, std::pair{"url", &m.url},
                             std::pair{"signature", &m.signature}}) {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string())
      return std::unexpected(std::string("update manifest: \"") + key +
                             "\" is missing or not a text");
    *member = it->get<std::string>();
  }
  // With this settled here, the comparison in check_for_update can fail only because of the
  // running version, which is what its error text says.
  if (!version_parts(m.version))
    return std::unexpected("update manifest: \"version\" is not a dotted version");
  if (!platform::https_origin_of(m.url))
    return std::unexpected("update manifest: \"url\" is not an https address");
  return m;
}

// Returns -1, 0 or 1, or nothing when either text is not a dotted version. Absent parts count as
// 0, so "1.2" equals "1.2.0"; parts compare as numbers, so "1.10" is above "1.9".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a);
  const auto pb = version_parts(b);
  if (!pa || !pb)
    return std::nullopt;
  for (std::size_t i = 0; i < std::max(pa->size(), pb->size()); ++i) {
    const std::string_view x = i < pa->size() ? (*pa)[i] : "0";
    const std::string_view y = i < pb->size() ? (*pb)[i] : "0";
    if (const int c = compare_numbers(x, y); c != 0)
      return c;
  }
  return 0;
}

json::Value update_answer(const AvailableUpdate& update) {
  json::Value v = json::Value::object();
  v["version"] = update.manifest.version;
  v["currentVersion"] = update.current_version;
  v["body"] = update.manifest.notes;
  v["date"] = update.manifest.pub_date;
  return v;
}

// Each event becomes an object whose single key names its kind, such as
// {"started":{"contentLength":2048}}, {"progress":{"chunkLength":512}} or {"finished":{}}. An
// unknown length is sent as null.
json::Value download_event_json(const DownloadEvent& event) {
  json::Value v = json::Value::object();
  json::Value data = json::Value::object();
  switch (event.kind) {
  case DownloadEvent::Kind::Started:
    data["contentLength"] =
        event.content_length ? json::Value(*event.content_length) : json::Value(nullptr);
    v["started"] = std::move(data);
    break;
  case DownloadEvent::Kind::Progress:
    data["chunkLength"] = event.chunk_length;
    v["progress"] = std::move(data);
    break;
  case DownloadEvent::Kind::Finished:
    v["finished"] = std::move(data);
    break;
  }
  return v;
}

std::expected<std::optional<AvailableUpdate>, std::string>
check_for_update(const UpdaterSettings& settings, std::string_view current_version) {
  if (settings.manifest_url.empty() || settings.public_key.empty())
    return std::unexpected(std::string(kUpdatesNotConfiguredText));
  // The key is only tested here, so that a bad one is reported before anything is fetched;
  // download_update parses it again for use.
  if (auto key = parse_minisign_key_setting(settings.public_key); !key)
    return std::unexpected("the updater's public key (TESMERA_UPDATE_PUBKEY): " + key.error());
  auto client = make_client(settings, kManifestTimeout);
  if (!client)
    return std::unexpected("update check failed: " + client.error());

  std::string text;
  bool too_large = false;
  platform::HttpRequest request;
  request.url = settings.manifest_url;
  request.headers = {{"Accept", "application/json"}};
  auto response =
      client->send_streamed(request, [&](const platform::HttpResponse&, std::string_view piece) {
        // Tested before appending, so the text never grows past the limit, whatever length the
        // server announces.
        if (text.size() + piece.size() > kMaxManifestBytes) {
          too_large = true;
          return false;
        }
        text.append(piece);
        return true;
      });
  // Looked at before the response, so that a transfer stopped by the callback is reported with its
  // real reason.
  if (too_large)
    return std::unexpected("update check failed: the manifest is larger than 64 KiB");
  if (!response)
    return std::unexpected("update check failed: " + response.error());
  if (response->status != 200)
    return std::unexpected("update check failed: the manifest answered " +
                           platform::format_http_status(response->status));
  auto manifest = parse_update_manifest(text);
  if (!manifest)
    return std::unexpected(manifest.error());
  const auto order = compare_versions(manifest->version, current_version);
  if (!order)
    return std::unexpected("the running version is not a dotted version");
  // An empty optional is success without an update. With 1.4.0 running, a manifest for 1.4 or
  // 1.3.9 offers nothing, while 1.10 is offered.
  if (*order <= 0)
    return std::optional<AvailableUpdate>();
  return std::optional<AvailableUpdate>(
      AvailableUpdate{std::move(*manifest), std::string(current_version)});
}

UpdatePackage::UpdatePackage(UpdatePackage&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UpdatePackage& UpdatePackage::operator=(UpdatePackage&& other) noexcept {
  // The descriptor held so far passes to other, whose destructor closes it.
  std::swap(fd_, other.fd_);
  return *this;
}

UpdatePackage::~UpdatePackage() {
  if (fd_ >= 0)
    ::close(fd_);
}

// Streams the package into a nameless file and hands it out only when the signature holds and its
// trusted comment names the manifest's version. Every early return closes the descriptor through
// package, which frees the file. Started and Progress are sent before these checks; only Finished
// tells the listener that they passed.
std::expected<UpdatePackage, std::string> download_update(const UpdaterSettings& settings,
                                                          const UpdateManifest& manifest,
                                                          const fs::path& folder,
                                                          const DownloadListener& on_event) {
  auto key = parse_minisign_key_setting(settings.public_key);
  if (!key)
    return std::unexpected("the updater's public key (TESMERA_UPDATE_PUBKEY): " + key.error());
  auto client = make_client(settings, kDownloadTimeout);
  if (!client)
    return std::unexpected("download failed: " + client.error());

  // mkostemps fills in the six X in place; its 7 is the length of ".tar.gz" after them. A process
  // stopped before the unlink leaves this name behind, which finish_update_at_start looks for
  // beside the installation.
  std::string pattern = (folder / ".tesmera-update-XXXXXX.tar.gz").string();
  UpdatePackage package(::mkostemps(pattern.data(), 7, O_CLOEXEC));
  if (package.fd() < 0)
    return std::unexpected(std::string("download failed: no temporary file: ") +
                           std::strerror(errno));
  // Nameless from here on: nothing is left behind, and nobody can swap another file in by name.
  ::unlink(pattern.c_str());
  const int fd = package.fd();

  bool started = false;
  bool write_failed = false;
  auto notify = [&](DownloadEvent e) {
    if (on_event)
      on_event(e);
  };
  // Sends Started once, from whichever comes first: the first piece or, for an answer without a
  // body, the call after the transfer.
  auto start = [&](const platform::HttpResponse& head) {
    if (started)
      return;
    started = true;
    std::optional<std::uint64_t> length;
    // strtoull gives 0 for text without a number, so a 0 counts only when the header is exactly
    // "0": "2048" gives 2048, "abc" gives no length.
    if (auto text = head.header("Content-Length"))
      if (auto n = std::strtoull(text->c_str(), nullptr, 10); n > 0 || *text == "0")
        length = n;
    notify({DownloadEvent::Kind::Started, length, 0});
  };
  platform::HttpRequest request;
  request.url = manifest.url;
  request.max_body_bytes = settings.max_package_bytes;
  auto response =
      client->send_streamed(request, [&](const platform::HttpResponse& head, std::string_view p) {
        start(head);
        if (!storage::write_all(fd, p)) {
          write_failed = true;
          return false;
        }
        notify({DownloadEvent::Kind::Progress, std::nullopt, p.size()});
        return true;
      });
  if (write_failed)
    return std::unexpected("download failed: the package cannot be written");
  if (!response)
    return std::unexpected("download failed: " + response.error());
  if (response->status < 200 || response->status > 299)
    return std::unexpected("download failed: the package answered " +
                           platform::format_http_status(response->status));
  start(*response);
  // The flush also brings out write errors that the system had held back, before the signature is
  // checked on the same descriptor.
  if (::fsync(fd) != 0)
    return std::unexpected("download failed: the package cannot be written");
  auto trusted_comment = verify_minisign_file(fd, manifest.signature, *key);
  if (!trusted_comment)
    return std::unexpected("the package's signature is not valid: " + trusted_comment.error());
  // The signature vouches for the bytes, the comment for the version: without it an older signed
  // package could be offered as a newer version.
  if (*trusted_comment != "tesmera " + manifest.version)
    return std::unexpected("the package's signature is not for version " + manifest.version +
                           ": its trusted comment must read \"tesmera " + manifest.version + "\"");
  notify({DownloadEvent::Kind::Finished, std::nullopt, 0});
  return package;
}

// For /opt/tesmera/bin/tesmera the answer is /opt/tesmera. UpdaterService::check recognises a
// development build by this exact error text.
std::expected<fs::path, std::string> installation_folder() {
  if (!storage::is_installed_build())
    return std::unexpected(std::string(kDevelopmentBuildUpdateText));
  const fs::path program = platform::program_path();
  if (program.empty() || program.parent_path().filename() != "bin")
    return std::unexpected("the installation folder cannot be found from " + program.string());
  return program.parent_path().parent_path();
}

fs::path download_folder() {
  if (auto installation = installation_folder())
    return installation->parent_path();
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

std::expected<void, std::string> check_updatable(const fs::path& installation) {
  std::error_code ec;
  // is_directory follows links, so the second test is needed for a link to a folder: the exchange
  // would move the link itself, not the tree behind it.
  if (!fs::is_directory(installation, ec) || fs::is_symlink(installation, ec))
    return std::unexpected("the installation folder is not a folder: " + installation.string());
  return check_dedicated(installation);
}

// The installation stays untouched until the new tree is unpacked, matches its list and has lost
// its mark, so a failure before the exchange leaves the running version as it was.
std::expected<void, std::string> install_update(int package, const fs::path& installation) {
  if (auto updatable = check_updatable(installation); !updatable)
    return updatable;

  // The new folder is made in the installation's parent because renameat2 cannot exchange paths
  // across file systems. For /opt/tesmera its name looks like /opt/.tesmera.new-a1B2c3.
  std::string pattern =
      (installation.parent_path() / (sibling_prefix(installation) + ".new-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(std::string("no folder for the new version beside the "
                                       "installation: ") +
                           std::strerror(errno));
  // mkdtemp creates the folder with mode 0700. It will become the installation folder itself, so
  // it is opened to other users.
  const fs::path staged = pattern;
  ::chmod(staged.c_str(), 0755);
  // Runs on every return. After a swap whose second rename worked, the staged name is gone and
  // nothing is removed.
  struct Cleanup {
    const fs::path& folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{staged};

  if (auto marked = mark_staging(staged); !marked)
    return marked;
  if (auto unpacked = unpack_package(package, staged); !unpacked)
    return std::unexpected("the package cannot be installed: " + unpacked.error());
  if (!is_program(staged / "bin" / "tesmera"))
    return std::unexpected("the package cannot be installed: it holds no bin/tesmera");
  // The new tree must qualify for the next update as this one did.
  const Ownership unpacked = ownership_of(staged, /*staging=*/true);
  if (!unpacked.error.empty())
    return std::unexpected("the package cannot be installed: " + unpacked.error);
  if (!unpacked.listed)
    return std::unexpected("the package cannot be installed: it holds no " +
                           std::string(kInstallationMarker));
  if (!unpacked.foreign.empty())
    return std::unexpected("the package cannot be installed: its " +
                           std::string(kInstallationMarker) + " does not list " + unpacked.foreign);
  // The entries are rewritten in the staged copy but name the installation's path, which this tree
  // takes over at the exchange.
  if (auto pointed = point_entries_at(staged, unpacked, installation); !pointed)
    return std::unexpected("the package cannot be installed: " + pointed.error());
  // Complete: a whole listed tree from here on, which the next start also knows as ours.
  if (::unlink((staged / kStagingMark).c_str()) != 0)
    return std::unexpected(std::string("the new folder cannot be completed: ") +
                           std::strerror(errno));
  // The mark's removal should be on disk before the exchange: a mark that came back inside the
  // installation would count as a foreign file there and block the next update.
  sync_dir(staged);
  sync_dir(installation.parent_path());
  // Looked at again: a file put into the installation while the package was unpacked would
  // leave with the old tree.
  if (auto dedicated = check_dedicated(installation); !dedicated)
    return dedicated;
  return swap_folders(installation, staged);
}

void finish_update_at_start(const fs::path& installation) {
  // Beside a shared prefix nothing is ours to remove.
  if (!check_dedicated(installation))
    return;
  std::error_code ec;
  const fs::path parent = installation.parent_path();
  // For /opt/tesmera the loop looks in /opt for names starting with ".tesmera.new-" or
  // ".tesmera-update-". Failures are ignored; what remains is met again by the next call.
  const std::string staged_prefix = sibling_prefix(installation) + ".new-";
  for (const auto& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    // An update stopped between its renames left the old tree under the new folder's name;
    // one stopped earlier left a half-written new folder. The running installation is whole
    // either way.
    if (name.starts_with(staged_prefix)) {
      // Only the updater's own folders: one it marked, or a whole listed tree. A folder that
      // merely shares the name pattern is someone's, whatever it holds.
      if (carries_staging_mark(entry.path())) {
        // A marked folder may be half unpacked and lack its list, so it is removed whole without a
        // comparison.
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
      } else {
        (void)remove_if_ours(entry.path());
      }
    } else if (name.starts_with(".tesmera-update-")) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
  (void)remove_if_ours(previous_of(installation));
  sync_dir(parent);
}

void finish_update_of_this_installation() {
  if (auto installation = installation_folder())
    finish_update_at_start(*installation);
}

// The mutex guards the other members. busy is held for a whole operation, the mutex only for short
// reads and writes. check sets or clears update, download reads it and sets package, and install
// takes package out.
struct UpdaterService::State {
  std::mutex mutex;
  bool busy = false;
  std::optional<UpdateManifest> update;
  std::optional<UpdatePackage> package;
};

UpdaterService::UpdaterService(Options options)
    : options_(std::move(options)), state_(std::make_unique<State>()) {}

// Defined here because destroying the unique_ptr needs the complete State.
UpdaterService::~UpdaterService() = default;

namespace {
// Marks the service busy for one operation.
class BusyGuard {
public:
  // Takes the flag without waiting: if it was already set, ok() is false and the caller returns
  // kBusyText at once, so a second request does not hang behind a long download.
  BusyGuard(std::mutex& mutex, bool& busy) : mutex_(mutex), busy_(busy) {
    std::lock_guard lock(mutex_);
    ok_ = !busy_;
    busy_ = true;
  }
  // Only the guard that took the flag gives it back; a refused one must not release it under the
  // operation still running.
  ~BusyGuard() {
    if (ok_) {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
  }
  bool ok() const { return ok_; }

private:
  std::mutex& mutex_;
  bool& busy_;
  bool ok_ = false;
};
constexpr std::string_view kBusyText = "another update operation is running";
} // namespace

std::expected<json::Value, std::string> UpdaterService::check() {
  BusyGuard guard(state_->mutex, state_->busy);
  if (!guard.ok())
    return std::unexpected(std::string(kBusyText));
  auto found = check_for_update(options_.settings(), options_.current_version);
  // A development build without update settings gets the development text instead, since setting
  // an address and key would not make it updatable.
  if (!found && found.error() == kUpdatesNotConfiguredText) {
    if (auto installation = options_.installation();
        !installation && installation.error() == kDevelopmentBuildUpdateText)
      return std::unexpected(installation.error());
  }
  if (!found)
    return std::unexpected(found.error());
  // Declared after guard and so released before it: the guard's destructor locks the same mutex,
  // which is not recursive.
  std::lock_guard lock(state_->mutex);
  // Finding nothing newer forgets an earlier find, so download then refuses. A failed check has
  // returned above and leaves the earlier find in place.
  if (!*found) {
    state_->update.reset();
    return json::Value(nullptr);
  }
  state_->update = (*found)->manifest;
  return update_answer(**found);
}

std::expected<void, std::string> UpdaterService::download(const DownloadListener& on_event) {
  BusyGuard guard(state_->mutex, state_->busy);
  if (!guard.ok())
    return std::unexpected(std::string(kBusyText));
  // Copied out under the lock, so that the mutex is free during the transfer.
  std::optional<UpdateManifest> update;
  {
    std::lock_guard lock(state_->mutex);
    update = state_->update;
  }
  if (!update)
    return std::unexpected("no update to download: check for one first");
  // Up to 512 MiB are not fetched for an installation that would refuse them.
  auto installation = options_.installation();
  if (!installation)
    return std::unexpected(installation.error());
  if (auto updatable = check_updatable(*installation); !updatable)
    return std::unexpected(updatable.error());
  auto file = download_update(options_.settings(), *update, options_.downloads(), on_event);
  if (!file)
    return std::unexpected(file.error());
  std::lock_guard lock(state_->mutex);
  state_->package = std::move(*file);
  return {};
}

std::expected<void, std::string> UpdaterService::install() {
  BusyGuard guard(state_->mutex, state_->busy);
  if (!guard.ok())
    return std::unexpected(std::string(kBusyText));
  // Asked before the package is taken, so that an error here keeps the download for another try.
  auto installation = options_.installation();
  if (!installation)
    return std::unexpected(installation.error());
  // From here the package belongs to this call and is closed on return, so a failed installation
  // needs a new download.
  std::optional<UpdatePackage> package;
  {
    std::lock_guard lock(state_->mutex);
    package = std::exchange(state_->package, std::nullopt);
  }
  if (!package)
    return std::unexpected("no update has been downloaded");
  return install_update(package->fd(), *installation);
}

} // namespace tesmera::shell
