// Reading and planting files in tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tesmera::testing {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the bytes, creating the folders above the file.
inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Makes the file's modification time lie `age` in the past.
inline void set_age(const std::filesystem::path& p, std::chrono::seconds age) {
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age);
}

} // namespace tesmera::testing
