#include "speakers/dictionary_path.hpp"

#include "storage/data_dir.hpp"

namespace tesmera::speakers {

std::filesystem::path dictionary_path() {
  if (storage::is_installed_build())
    return storage::data_dir() / "dictionary.json";
  // The local pipeline reads the dictionary straight from its scripts folder.
  return storage::find_scripts_dir() / "dictionary.json";
}

std::filesystem::path speaker_profiles_path() {
  return storage::data_dir() / "speaker_profiles.json";
}

} // namespace tesmera::speakers
