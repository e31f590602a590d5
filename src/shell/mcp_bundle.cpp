#include "shell/mcp_bundle.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>

#include "config/app_logo.hpp"
#include "platform/default_handler.hpp"
#include "platform/diagnostics.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"
#include "storage/data_dir.hpp"
#include "json/json.hpp"

namespace tesmera::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kServerName = "tesmera-mcp";
constexpr std::string_view kScriptEntry = "server/tesmera-mcp.sh";

std::string path_text(const fs::path& p) {
  return platform::to_text_lossy(p.native());
}

// A regular file (links followed) that this user may execute.
bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The three files of the bundle, their names inside it and the modes they unpack with.
struct BundleFile {
  std::string_view name;
  unsigned mode;
};
constexpr std::array<BundleFile, 3> kBundleFiles{{
    {"icon.png", 0644},
    {"manifest.json", 0644},
    {kScriptEntry, 0755},
}};

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Archives the bundle folder's files into `archive` (which must not exist). libzip writes a
// temporary beside the archive and renames it into place on close, so a failure leaves no
// half-written bundle. The error is libzip's text.
std::expected<void, std::string> archive_bundle(const fs::path& folder, const fs::path& archive) {
  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr)
    return std::unexpected(zip_error_text(code));
  auto fail = [zip] {
    std::string text = zip_strerror(zip);
    zip_discard(zip);
    return std::unexpected(std::move(text));
  };
  for (const BundleFile& file : kBundleFiles) {
    const fs::path source_path = folder / file.name;
    zip_source_t* source = zip_source_file(zip, source_path.c_str(), 0, -1);
    if (source == nullptr)
      return fail();
    const zip_int64_t index =
        zip_file_add(zip, std::string(file.name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail();
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Unix attributes, so that unpacking keeps the script executable.
    if (zip_file_set_external_attributes(
            zip, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFREG | file.mode) << 16) < 0 ||
        zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 0) < 0)
      return fail();
  }
  if (zip_close(zip) != 0)
    return fail();
  return {};
}

std::expected<void, std::string> write_bundle_file(const fs::path& path, std::string_view bytes,
                                                   unsigned mode) {
  auto written = storage::write_file_atomic(path, bytes, mode);
  if (!written)
    return std::unexpected(storage::io_error_text(written.error()));
  return {};
}

} // namespace

std::string assistant_missing_text() {
  return "Claude Desktop アプリが見つかりませんでした。" + std::string(kAssistantDownloadHost) +
         " からインストール後、もう一度お試しください。";
}

fs::path development_root_of(const fs::path& program) {
  const std::string& text = program.native();
  std::size_t at = std::string::npos;
  for (std::string_view marker : {storage::kDebugOutputDir, storage::kReleaseOutputDir}) {
    const std::size_t found = text.rfind(marker);
    if (found != std::string::npos && (at == std::string::npos || found > at))
      at = found;
  }
  if (at == std::string::npos)
    return {};
  return at == 0 ? fs::path("/") : fs::path(text.substr(0, at));
}

std::optional<fs::path> find_mcp_server_exe_for(const fs::path& program) {
  // Without a known program path every candidate would be relative to the working folder,
  // where anyone could have put a program of that name.
  if (program.empty() || !program.is_absolute())
    return std::nullopt;
  std::array<fs::path, 2> candidates;
  if (!storage::is_installed_build_path(program.native())) {
    // The tree the program was built in, wherever it is started from.
    const fs::path root = development_root_of(program);
    if (root.empty() || !root.is_absolute())
      return std::nullopt;
    candidates[0] = root / "target" / "release" / "mcp" / kServerName;
  } else {
    const fs::path folder = program.has_parent_path() ? program.parent_path() : program;
    candidates[0] = folder / "mcp" / kServerName;
    candidates[1] = folder / kServerName;
  }
  for (const fs::path& candidate : candidates)
    if (!candidate.empty() && is_executable_file(candidate))
      return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_mcp_server_exe() {
  return find_mcp_server_exe_for(platform::program_path());
}

std::string mcp_command_script(const fs::path& server) {
  // Inside single quotes the shell takes every byte as it is, line breaks, quotes, "$", "%"
  // and backticks included; only ' itself must leave the quotes: '\''.
  std::string quoted;
  for (char c : server.native()) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return "#!/bin/sh\nexec '" + quoted + "' \"$@\"\n";
}

std::optional<std::string> mcp_server_data_dir() {
  std::error_code ec;
  const fs::path data = fs::absolute(storage::data_dir(), ec).lexically_normal();
  if (ec)
    return std::nullopt;
  const fs::path fallback = fs::absolute(storage::default_data_dir(), ec).lexically_normal();
  if (!ec && (data == fallback || fs::equivalent(data, fallback, ec)))
    return std::nullopt;
  // Without a trailing separator, as the folder is written everywhere else.
  return path_text(data.has_filename() ? data : data.parent_path());
}

std::string mcp_manifest_json(const std::optional<std::string>& data_dir) {
  json::Value m = json::Value::object();
  m["author"]["name"] = "Tesmera";
  m["compatibility"]["platforms"] = json::Value::array({"linux"});
  m["description"] = "Tesmera の議事録・タスクを Claude から検索・参照できます";
  m["display_name"] = "Tesmera 議事録";
  m["icon"] = "icon.png";
  m["manifest_version"] = "0.3";
  m["name"] = "tesmera";
  m["server"]["entry_point"] = kScriptEntry;
  m["server"]["mcp_config"]["args"] = json::Value::array();
  m["server"]["mcp_config"]["command"] = "${__dirname}/" + std::string(kScriptEntry);
  m["server"]["mcp_config"]["env"] = json::Value::object();
  if (data_dir)
    m["server"]["mcp_config"]["env"]["TESMERA_DATA_DIR"] = *data_dir;
  m["server"]["type"] = "binary";
  m["version"] = "0.1.0";
  return json::write(m, json::Style::Pretty);
}

std::string mcp_manual_config_json(std::string_view server_path,
                                   const std::optional<std::string>& data_dir) {
  json::Value c = json::Value::object();
  c["mcpServers"]["tesmera"]["args"] = json::Value::array();
  c["mcpServers"]["tesmera"]["command"] = std::string(server_path);
  if (data_dir)
    c["mcpServers"]["tesmera"]["env"]["TESMERA_DATA_DIR"] = *data_dir;
  return json::write(c, json::Style::Pretty);
}

std::expected<std::string, std::string> setup_claude_mcp(const BundleOpener& open,
                                                         const fs::path& program) {
  const auto server = find_mcp_server_exe_for(program);
  if (!server)
    return std::unexpected(std::string(kMcpServerMissingText));

  const fs::path bundle = storage::data_dir() / "cache" / "mcpb";
  std::error_code ec;
  // Stray files from an earlier run or from a hand go with the old folder. remove_all takes a
  // link in the way away, never what it points to.
  fs::remove_all(bundle, ec);
  storage::create_private_directories(bundle / "server", ec);
  if (ec)
    return std::unexpected(storage::io_error_text(ec));

  if (auto r = write_bundle_file(bundle / kScriptEntry, mcp_command_script(*server), 0755); !r)
    return std::unexpected(r.error());
  const auto icon = config::app_logo_png();
  if (auto r = write_bundle_file(
          bundle / "icon.png",
          std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()), 0644);
      !r)
    return std::unexpected(r.error());
  if (auto r = write_bundle_file(bundle / "manifest.json", mcp_manifest_json(mcp_server_data_dir()),
                                 0644);
      !r)
    return std::unexpected(r.error());

  // An old bundle never survives a failed archive step, so it can never be opened by mistake.
  const fs::path archive = storage::data_dir() / "cache" / "Tesmera.mcpb";
  fs::remove(archive, ec);
  auto archived = archive_bundle(bundle, archive);
  if (archived && !fs::exists(fs::symlink_status(archive, ec)))
    archived = std::unexpected(std::string("no archive was written"));
  if (!archived) {
    platform::diagnostic_line("mcp", "Compress-Archive failed: " + archived.error());
    return std::unexpected(std::string(kMcpArchiveFailedText));
  }

  if (!open(archive))
    return std::unexpected(assistant_missing_text());
  return path_text(archive);
}

std::expected<std::string, std::string> setup_claude_mcp() {
  return setup_claude_mcp(
      [](const fs::path& bundle) {
        return platform::open_with_default_handler(bundle, kMcpBundleContentType);
      },
      platform::program_path());
}

std::expected<storage::McpManualConfig, std::string> get_mcp_manual_config() {
  return get_mcp_manual_config(platform::program_path());
}

std::expected<storage::McpManualConfig, std::string>
get_mcp_manual_config(const fs::path& program) {
  const auto server = find_mcp_server_exe_for(program);
  if (!server)
    return std::unexpected(std::string(kMcpServerMissingText));
  storage::McpManualConfig config;
  config.binaryPath = path_text(*server);
  config.configJson = mcp_manual_config_json(config.binaryPath, mcp_server_data_dir());
  return config;
}

} // namespace tesmera::shell
