// Where the correction dictionary and the speaker profiles live.
#pragma once

#include <filesystem>

#include "storage/data_dir.hpp"

namespace tesmera::speakers {

// dictionary.json: in the data folder for an installed build; in a development build in the
// local pipeline's scripts folder (scripts/ under the base folder), which the pipeline reads
// directly. Computed afresh on every call; the file need not exist.
std::filesystem::path dictionary_path();
// The same for a given build layout.
std::filesystem::path dictionary_path(const storage::BuildLayout& layout);

// speaker_profiles.json in the data folder. Computed afresh on every call; the file need not
// exist.
std::filesystem::path speaker_profiles_path();

} // namespace tesmera::speakers
