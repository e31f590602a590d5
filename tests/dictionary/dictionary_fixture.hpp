// A scratch base folder (the working folder of a development build, so the dictionary lies in
// its scripts/) and data folder per test, for in-process calls and tesmera-cmd runs alike.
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

class DictionaryTest : public storage::testing::StorageTest {
protected:
  fs::path work() const { return root_ / "work"; }
  fs::path dictionary() const { return work() / "scripts" / "dictionary.json"; }
  fs::path deletions() const { return data_ / "dictionary_deletions.json"; }

  // tesmera-cmd NAME [ARGS] against this test's folders.
  tesmera::testing::ProgramRun cmd(const std::string& name, const std::string& args = "") {
    std::vector<std::string> argv = {TESMERA_CMD_PATH, name};
    if (!args.empty())
      argv.push_back(args);
    return tesmera::testing::run_program(
        argv, work(), {"TESMERA_DATA_DIR=" + data_.string(), "HOME=" + (root_ / "home").string()});
  }

  // The file read as JSON, for comparisons that ignore layout; null when it is missing.
  static json::Value json_file(const fs::path& path) {
    if (!fs::exists(path))
      return nullptr;
    auto parsed = json::parse(read_bytes(path));
    EXPECT_TRUE(parsed.has_value()) << path;
    return parsed ? *parsed : json::Value();
  }
};

} // namespace tesmera::speakers::testing
