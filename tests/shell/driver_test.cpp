// tesmera-cmd from the outside, as a developer or an acceptance script runs it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell_test_support.hpp"
#include "support/run_program.hpp"

namespace tesmera::shell {
namespace {

using tesmera::testing::ProgramRun;
using tesmera::testing::run_program;
using testing::make_temp_dir;
using testing::read_file;

class DriverTest : public ::testing::Test {
protected:
  DriverTest() : root(make_temp_dir()) { std::filesystem::create_directories(data()); }
  ~DriverTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path data() const { return root / "data"; }

  ProgramRun cmd(std::vector<std::string> args) {
    args.insert(args.begin(), TESMERA_CMD_PATH);
    return run_program(args, root,
                       {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string()});
  }

  std::filesystem::path root;
};

TEST_F(DriverTest, SavesAndLoadsTheMeetingList) {
  const ProgramRun save = cmd({"save_meetings", R"({"meetings":[]})"});
  EXPECT_EQ(save.exit_code, 0) << save.err;
  EXPECT_EQ(save.out, "null\n");
  EXPECT_EQ(read_file(data() / "meetings.json"), "[]");

  const ProgramRun load = cmd({"load_meetings"});
  EXPECT_EQ(load.exit_code, 0) << load.err;
  EXPECT_EQ(load.out, "[]\n");
}

TEST_F(DriverTest, ErrorsPrintTheTextAndExitOne) {
  const ProgramRun missing = cmd({"save_meetings", "{}"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out,
            "invalid args `meetings` for command `save_meetings`: command save_meetings missing "
            "required key meetings\n");
  EXPECT_FALSE(std::filesystem::exists(data() / "meetings.json"));

  const ProgramRun unknown = cmd({"Load_meetings"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "command Load_meetings not found\n");

  const ProgramRun not_json = cmd({"save_meetings", "{meetings"});
  EXPECT_EQ(not_json.exit_code, 2);
  EXPECT_NE(not_json.err.find("JSON-ARGS"), std::string::npos);
}

TEST_F(DriverTest, AnswersThroughTheRealThreadsAndState) {
  const ProgramRun dir = cmd({"get_data_dir"});
  EXPECT_EQ(dir.exit_code, 0);
  EXPECT_EQ(dir.out, "\"" + data().string() + "\"\n");

  const ProgramRun set = cmd({"set_auto_title", R"({"enabled":false})"});
  EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
  const ProgramRun get = cmd({"get_auto_title"});
  EXPECT_EQ(get.out, "false\n");

  EXPECT_EQ(cmd({"set_processing_count", R"({"count":3})"}).out, "null\n");
}

TEST_F(DriverTest, ListsTheRegisteredCommands) {
  const ProgramRun list = cmd({"--list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find("save_meetings\n"), std::string::npos);
  EXPECT_NE(list.out.find("set_meeting_detection\n"), std::string::npos);
  EXPECT_EQ(list.out.find("start_recording\n"), std::string::npos);
}

TEST_F(DriverTest, TheWrapperRunsTheGivenBuild) {
  const ProgramRun r =
      run_program({std::string(TESMERA_SOURCE_DIR) + "/tools/tesmera-cmd", "load_meetings"}, root,
                  {"TESMERA_DATA_DIR=" + data().string(), "HOME=" + root.string(),
                   std::string("TESMERA_CMD_BIN=") + TESMERA_CMD_PATH});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
}

} // namespace
} // namespace tesmera::shell
