// Scratch folders and environment for tests that touch the data folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tesmera::shell::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "tesmera-shell-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr)
    throw std::runtime_error("mkdtemp failed");
  return fs::path(made);
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Points the data folder and the base folder (HOME for an installed build, the working folder
// for a development build) into a fresh scratch folder; restores the working folder after.
class ScratchHome {
public:
  ScratchHome() : root_(make_temp_dir()), old_cwd_(fs::current_path()) {
    fs::create_directories(data());
    ::setenv("TESMERA_DATA_DIR", data().c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
    fs::current_path(root_);
  }
  ~ScratchHome() {
    std::error_code ec;
    fs::current_path(old_cwd_, ec);
    ::unsetenv("TESMERA_DATA_DIR");
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path data() const { return root_ / "data"; }
  fs::path settings() const { return data() / "settings.json"; }

private:
  fs::path root_;
  fs::path old_cwd_;
};

} // namespace tesmera::shell::testing
