/*
 * Deletes a folder tree with the overload that reports errors without throwing.
 */
#include "shell/temp_folder.hpp"

#include <system_error>

namespace tesmera::shell {

void remove_temp_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

} // namespace tesmera::shell
