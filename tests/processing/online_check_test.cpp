// check_processing_online against the fake service, in-process and through tesmera-cmd.
#include "processing_fixture.hpp"

namespace tesmera::processing::testing {
namespace {

using fakes::ScriptedAnswer;
using namespace std::chrono_literals;

using OnlineCheckTest = ProcessingTest;

TEST_F(OnlineCheckTest, OnlyA2xxHealthAnswerCountsAsOnline) {
  struct Case {
    ScriptedAnswer answer;
    bool online;
  };
  // The last answer is a 200 that arrives after 6 seconds: the check has given up by then, so a
  // slow service counts as offline.
  const std::vector<Case> cases = {
      {{200, {}, "ok"}, true}, {{204, {}, ""}, true},          {{404, {}, ""}, false},
      {{500, {}, ""}, false},  {{200, {}, "late", 6s}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.status);
    server_.script("GET", "/health", {c.answer});
    EXPECT_EQ(check_processing_online(), c.online);
  }
  for (const auto& r : server_.requests()) {
    // The health request carries no query and no app token.
    EXPECT_EQ(r.target, "/health");
    EXPECT_FALSE(r.header("X-App-Token").has_value());
  }
}

TEST_F(OnlineCheckTest, UnusableAddressIsOfflineWithoutContact) {
  // The port belongs to the running fake server and only the scheme is wrong. Zero requests
  // therefore means the address was refused before a connection, not that nobody answered.
  ScopedEnv bad("TESMERA_PROCESSING_URL", "http://127.0.0.1:" + std::to_string(server_.port()));
  platform::CapturedDiagnostics said;
  EXPECT_FALSE(check_processing_online());
  EXPECT_EQ(server_.request_count(), 0u);
  ASSERT_EQ(said.lines().size(), 1u);
  EXPECT_TRUE(said.lines()[0].starts_with("[processing] "));
}

TEST(OnlineCheckDriver, TesmeraCmdAnswersAgainstFakeService) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  fs::current_path(dir.path()); // tesmera-cmd is a development build: its base is here
  struct Case {
    int status;
    std::string answer;
  };
  for (const Case& c : {Case{200, "true\n"}, Case{503, "false\n"}}) {
    SCOPED_TRACE(c.status);
    write_all(dir.path() / "script.json",
              R"({"answers":[{"method":"GET","path":"/health","status":)" +
                  std::to_string(c.status) + "}]}");
    FakeServiceProcess service(FAKE_SERVICE_PATH, dir.path() / "script.json");
    ASSERT_FALSE(service.origin().empty());
    // env sets the variables for the child process alone, leaving this process's environment as it
    // is.
    auto run = platform::run_to_end(
        platform::system_process_launcher(),
        {"env",
         {"TESMERA_DATA_DIR=" + (dir.path() / "data").string(),
          "TESMERA_PROCESSING_URL=" + service.origin(), "TESMERA_CA_FILE=" + service.ca_file(),
          TESMERA_CMD_PATH, "check_processing_online"},
         true,
         true});
    // If the program could not be run, its error text takes the place of the output and shows up
    // in the failed comparison.
    const std::string answer = run ? run->out : run.error();
    EXPECT_EQ(answer, c.answer);
  }
  fs::current_path(old_cwd);
}

} // namespace
} // namespace tesmera::processing::testing
