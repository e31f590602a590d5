// A scratch data folder per test (profiles in it, meeting files in its output folder), for
// in-process calls and tesmera-cmd runs alike.
#pragma once

#include <string>
#include <vector>

#include "storage/storage_fixture.hpp"
#include "support/run_program.hpp"
#include "json/json.hpp"

namespace tesmera::speakers::testing {

namespace fs = std::filesystem;
using storage::testing::read_bytes;
using storage::testing::write_bytes;

class ProfilesTest : public storage::testing::StorageTest {
protected:
  fs::path profiles() const { return data_ / "speaker_profiles.json"; }
  fs::path output() const { return data_ / "output"; }

  // tesmera-cmd NAME [ARGS] against this test's folders.
  tesmera::testing::ProgramRun cmd(const std::string& name, const std::string& args = "") {
    std::vector<std::string> argv = {TESMERA_CMD_PATH, name};
    if (!args.empty())
      argv.push_back(args);
    return tesmera::testing::run_program(
        argv, root_ / "work",
        {"TESMERA_DATA_DIR=" + data_.string(), "HOME=" + (root_ / "home").string()});
  }

  // The profile file as JSON; null when it is missing.
  json::Value profiles_json() const {
    if (!fs::exists(profiles()))
      return nullptr;
    auto parsed = json::parse(read_bytes(profiles()));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *parsed : json::Value();
  }
};

} // namespace tesmera::speakers::testing
