/*
 * Gives an installed copy the plain identifier and any other copy one with a suffix hashed from
 * its data folder, so that copies working on different folders normally get different ids.
 */
#include "shell/copy_identity.hpp"

#include <cstdint>
#include <cstdio>
#include <system_error>

namespace tesmera::shell {

std::string copy_application_id(std::string_view identifier, bool installed_copy,
                                const std::filesystem::path& data_folder) {
  if (installed_copy)
    return std::string(identifier);
  std::error_code ec;
  // Links and dot segments are resolved first, so two spellings of one folder hash alike; if that
  // fails, the path is only made absolute and tidied as text.
  std::filesystem::path folder = std::filesystem::weakly_canonical(data_folder, ec);
  if (ec)
    folder = std::filesystem::absolute(data_folder, ec).lexically_normal();
  // FNV-1a: the same folder must give the same id in every build and run.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : folder.native()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char digits[9];
  // Folds the hash to 32 bits: halves 00000001 and 00000003 give "00000002", eight digits plus the
  // terminator.
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>((hash >> 32) ^ hash));
  return std::string(identifier) + ".build_" + digits;
}

} // namespace tesmera::shell
