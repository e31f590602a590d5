// Removing a scratch folder that a command made for itself (the voice enrolment's cut pieces,
// for one): the folder and everything in it, quietly.
#pragma once

#include <filesystem>

namespace tesmera::shell {

// Removes the folder with everything inside it. Every failure, a missing folder included, is
// ignored: the caller has already finished with the folder and has nothing to report.
void remove_temp_folder(const std::filesystem::path& folder);

} // namespace tesmera::shell
