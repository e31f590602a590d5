// A scratch working folder (the base folder of a development build) with its data folder, the
// service settings the pipeline is given, and the fake pipeline program to install.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "storage/data_dir.hpp"
#include "storage/settings.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tesmera::processing::testing {

namespace fs = std::filesystem;
using tesmera::testing::ScopedEnv;
using tesmera::testing::slurp;
using tesmera::testing::TempDir;
using tesmera::testing::write_file;

inline const std::string kPipelineToken = "tok-5f1d2c9a8b7e6d5c4b3a29181716151413121110";
inline const std::string kWebhook = "https://hooks.example.test/services/T000/B000/secretpart";
inline const std::string kBackend = "https://backend.example.test";

class PipelineTest : public ::testing::Test {
protected:
  PipelineTest() : old_cwd_(fs::current_path()) {
    fs::create_directories(data());
    fs::current_path(root());
  }
  ~PipelineTest() override { fs::current_path(old_cwd_); }

  const fs::path& root() const { return dir_.path(); }
  fs::path data() const { return root() / "data"; }
  fs::path output() const { return data() / "output"; }

  // A development build run from target/debug of the scratch folder, and an installed one
  // with its program in inst/bin and its base folder in home.
  storage::BuildLayout development() const {
    return {root() / "target" / "debug" / "tesmera", false, root()};
  }
  storage::BuildLayout installed() const {
    return {root() / "inst" / "bin" / "tesmera", true, root() / "home"};
  }

  // Puts the fake pipeline at `path`, its folders made.
  static void install_fake(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::create_symlink(FAKE_PIPELINE_PATH, path);
  }

  static void save_webhook(const std::string& url) {
    auto lock = storage::lock_settings();
    storage::AppSettings settings;
    settings.slack_webhook_url = url;
    ASSERT_TRUE(storage::write_settings(settings));
  }

  TempDir dir_;
  fs::path old_cwd_;
  ScopedEnv data_env_{"TESMERA_DATA_DIR", (dir_.path() / "data").string()};
  ScopedEnv token_env_{"TESMERA_APP_TOKEN", kPipelineToken};
  ScopedEnv backend_env_{"TESMERA_BACKEND_URL", kBackend};
  ScopedEnv scenario_env_{"FAKE_PIPELINE_SCENARIO", (dir_.path() / "scenario.json").string()};
};

} // namespace tesmera::processing::testing
