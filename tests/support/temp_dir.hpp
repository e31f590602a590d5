// A fresh folder per test, removed afterwards, and scoped environment changes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tesmera::testing {

// Gives a test a folder of its own and puts changed environment variables back, both through
// destructors, so clean-up also happens when an assertion leaves the test early.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tesmera-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Entries of a folder can only be removed while its owner may write to it; the error code
    // keeps the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable for the scope and restores it afterwards.
class ScopedEnv {
public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied at once, since the setenv below may invalidate the pointer.
    if (const char* old = ::getenv(name))
      old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  // Only the pointer is kept, so the name must outlive this object.
  const char* name_;
  std::optional<std::string> old_;
};

} // namespace tesmera::testing
