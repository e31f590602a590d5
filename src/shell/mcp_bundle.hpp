// Connecting the MCP server program tesmera-mcp to the desktop AI assistant: as a bundle the
// assistant installs itself (setup_claude_mcp), or as a snippet the user pastes into the
// assistant's configuration (get_mcp_manual_config).
//
// The bundle is the ZIP archive "Tesmera.mcpb" in the data folder's "cache": manifest.json,
// icon.png and server/tesmera-mcp.sh, a script that starts the server program. What it starts
// runs with the user's rights, so only a regular executable file at one of the fixed places
// beside the running program counts as the server program.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/answers.hpp"

namespace tesmera::shell {

inline constexpr std::string_view kMcpServerMissingText =
    "接続用のプログラムが見つかりません。アプリを最新版に更新してください。";
inline constexpr std::string_view kMcpArchiveFailedText =
    "接続ファイルの作成に失敗しました。もう一度お試しください。";
// The public site the assistant is downloaded from, named in the assistant-missing text.
inline constexpr std::string_view kAssistantDownloadHost = "claude.ai";

// "Claude Desktop アプリが見つかりませんでした。<host>
// からインストール後、もう一度お試しください。"
std::string assistant_missing_text();

// The tree a development build was built in: the program's path up to its last
// "/target/debug/" or "/target/release/"; empty for an installed build.
std::filesystem::path development_root_of(const std::filesystem::path& program);

// The server program for a running program at `program`: in a development build (program
// inside target/debug or target/release) only <its tree>/target/release/mcp/tesmera-mcp,
// whatever the working folder; in an installed build <program's folder>/mcp/tesmera-mcp, then
// <program's folder>/tesmera-mcp. Only a regular file the user may execute counts. An empty or
// relative program path finds nothing.
std::optional<std::filesystem::path> find_mcp_server_exe_for(const std::filesystem::path& program);
// The same for this process (its program path kept from start-up).
std::optional<std::filesystem::path> find_mcp_server_exe();

// The command script: "#!/bin/sh", then exec of the server path in single quotes (each ' in it
// written '\''), passing every argument on. LF line ends. Holds any path.
std::string mcp_command_script(const std::filesystem::path& server);
// The folder the server must be told to read through TESMERA_DATA_DIR: this copy's data folder,
// made absolute, when it is not the folder the server reads by itself
// (storage::default_data_dir(), the same folder written otherwise or reached through a link
// included); nullopt when it is. The assistant starts the server with none of this copy's
// environment, so without it a build copy's assistant would read the installed copy's meetings.
std::optional<std::string> mcp_server_data_dir();
// manifest.json of the bundle: pretty JSON, keys in ascending order, no final line break. Its
// server's `env` is {} or {"TESMERA_DATA_DIR": data_dir}.
std::string mcp_manifest_json(const std::optional<std::string>& data_dir = std::nullopt);
// {"mcpServers": {"tesmera": {"args": [], "command": <server path>}}}, written like the manifest;
// with a data folder, "env": {"TESMERA_DATA_DIR": data_dir} after "command".
std::string mcp_manual_config_json(std::string_view server_path,
                                   const std::optional<std::string>& data_dir = std::nullopt);

// The bundle's own content type, installed with the desktop entry (packaging/tesmera-mcpb.xml).
// It is no kind of application/zip, so that an archive program never takes the bundle for the
// assistant; only a program that declares this type opens it.
inline constexpr std::string_view kMcpBundleContentType = "application/x-mcpb";

// Opens the finished bundle with the desktop's program for it; the error is the desktop's text.
using BundleOpener = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// Command setup_claude_mcp: rebuilds the bundle folder data_dir/cache/mcpb, archives it into
// data_dir/cache/Tesmera.mcpb (the old one deleted first) and opens that. Answers the bundle
// file's path. Failures: kMcpServerMissingText; the system's text of a failed folder or file
// write, alone; kMcpArchiveFailedText (after the log line "[mcp] Compress-Archive failed: "
// and libzip's text); assistant_missing_text() when nothing opens the bundle (it stays). The
// server is looked for as for a program at `program`. The command's form opens the bundle with
// the default program of kMcpBundleContentType and looks from this process's program.
std::expected<std::string, std::string> setup_claude_mcp(const BundleOpener& open,
                                                         const std::filesystem::path& program);
std::expected<std::string, std::string> setup_claude_mcp();

// Command get_mcp_manual_config: the server path and the snippet around it; writes nothing.
std::expected<storage::McpManualConfig, std::string>
get_mcp_manual_config(const std::filesystem::path& program);
std::expected<storage::McpManualConfig, std::string> get_mcp_manual_config();

} // namespace tesmera::shell
