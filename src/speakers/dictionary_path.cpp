#include "speakers/dictionary_path.hpp"

#include "storage/data_dir.hpp"

namespace tesmera::speakers {

std::filesystem::path dictionary_path() {
  return dictionary_path(storage::BuildLayout::current());
}

std::filesystem::path dictionary_path(const storage::BuildLayout& layout) {
  if (layout.installed)
    return storage::data_dir() / "dictionary.json";
  // The local pipeline reads the dictionary straight from its scripts folder.
  return storage::find_scripts_dir(layout) / "dictionary.json";
}

std::filesystem::path speaker_profiles_path() {
  return storage::data_dir() / "speaker_profiles.json";
}

} // namespace tesmera::speakers
