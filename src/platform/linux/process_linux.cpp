#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace tesmera::platform {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_utf8(v))
    return std::nullopt;
  return std::string(v);
}

std::filesystem::path program_path() {
  // Read once and kept: after an update replaces the program, /proc/self/exe names a deleted
  // file.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

std::filesystem::path current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : p;
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}

} // namespace tesmera::platform
