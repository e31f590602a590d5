// A private data folder, base folder and home for each test, restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tesmera::storage::testing {

namespace fs = std::filesystem;

inline std::optional<std::string> getenv_opt(const char* name) {
  const char* v = ::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

inline void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Files in `dir` whose names begin with `prefix`.
inline std::vector<fs::path> files_with_prefix(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(prefix))
      found.push_back(entry.path());
  return found;
}

// TESMERA_DATA_DIR points into a fresh temporary folder; HOME and the working directory do too,
// so that the base folder (and so .env) lies inside it for installed and development builds.
class StorageTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tesmera-storage-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    data_ = root_ / "data";
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "work");
    saved_data_dir_ = getenv_opt("TESMERA_DATA_DIR");
    saved_home_ = getenv_opt("HOME");
    saved_cwd_ = fs::current_path();
    ::setenv("TESMERA_DATA_DIR", data_.c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    fs::current_path(root_ / "work");
  }

  void TearDown() override {
    fs::current_path(saved_cwd_);
    restore_env("TESMERA_DATA_DIR", saved_data_dir_);
    restore_env("HOME", saved_home_);
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  fs::path data_;

private:
  std::optional<std::string> saved_data_dir_;
  std::optional<std::string> saved_home_;
  fs::path saved_cwd_;
};

} // namespace tesmera::storage::testing
