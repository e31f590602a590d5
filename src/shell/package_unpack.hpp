// Unpacking an update package (a .tar.gz of the installation folder) into a new, empty folder,
// refusing anything that could reach outside it: absolute names, "..", links whose target
// leaves the folder, hard links, devices, FIFOs and sockets. Nothing is ever written through a
// link, and every file and folder is flushed to disk before this returns.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tesmera::shell {

// Reads the open `package` from its start. `folder` must exist and hold nothing but what the
// caller put there. On failure what was written stays for the caller to remove.
std::expected<void, std::string> unpack_package(int package, const std::filesystem::path& folder);

} // namespace tesmera::shell
