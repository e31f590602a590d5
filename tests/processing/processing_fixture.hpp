// A scratch data folder, the fake processing service trusted through the test CA, a manual
// clock whose pauses advance it, and the sleep-inhibitor counter.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_https_server.hpp"
#include "platform/clock.hpp"
#include "platform/diagnostics.hpp"
#include "platform/fake/keep_awake_fake.hpp"
#include "processing/server_client.hpp"
#include "support/temp_dir.hpp"
#include "json/json.hpp"

namespace tesmera::processing::testing {

namespace fs = std::filesystem;
using tesmera::testing::ScopedEnv;
using tesmera::testing::TempDir;

// access() and the TESMERA_APP_TOKEN variable share this value, so a test can compare the
// X-App-Token header with it whichever way the client got its token.
inline const std::string kToken = "0123456789abcdef0123456789abcdef01234567";

// A file that is missing or cannot be opened reads as an empty string, not as an error; the wait
// for the ready file and events() both rely on that.
inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the bytes can be read back as soon
// as this returns.
inline void write_all(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// fake-service running a script file in its own process, stopped with SIGTERM at the end.
// origin() is empty when it did not start.
class FakeServiceProcess {
public:
  // The child's standard output goes to <script>.ready beside the script, and the constructor
  // blocks until a whole line "READY <origin> <ca file>" stands there.
  FakeServiceProcess(const fs::path& fake_service, const fs::path& script) {
    const fs::path ready = script.parent_path() / (script.filename().string() + ".ready");
    std::error_code ec;
    fs::remove(ready, ec); // a file of an earlier run must not pass for this one's line
    pid_ = ::fork();
    // The child leaves through _exit when exec fails, so no exit handler or destructor copied from
    // the test process runs twice.
    if (pid_ == 0) {
      ::freopen(ready.c_str(), "w", stdout);
      ::execl(fake_service.c_str(), fake_service.c_str(), script.c_str(), nullptr);
      ::_exit(127);
    }
    std::string line;
    // Waits for the line break, since a poll may catch a half-written line. 500 rounds of 10 ms
    // give the service about five seconds; a failed fork skips the loop.
    for (int i = 0; pid_ > 0 && i < 500 && line.find('\n') == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      line = read_all(ready);
    }
    std::istringstream words(line);
    std::string tag;
    words >> tag >> origin_ >> ca_file_;
    if (tag != "READY")
      origin_.clear();
  }
  ~FakeServiceProcess() {
    // With pid_ at -1, kill would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would stop and reap the same child a second time.
  FakeServiceProcess(const FakeServiceProcess&) = delete;
  FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

  const std::string& origin() const { return origin_; }
  const std::string& ca_file() const { return ca_file_; }

private:
  pid_t pid_ = -1;
  std::string origin_;
  std::string ca_file_;
};

class ProcessingTest : public ::testing::Test {
protected:
  ProcessingTest() : old_cwd_(fs::current_path()) {
    fs::create_directories(data());
    fs::current_path(dir_.path());
    env_.clock = &clock_;
    // Returns at once. The clock moves by the full length, while pauses_ keeps whole seconds, cut
    // off: 1500 ms is noted as 1 s.
    env_.pause = [this](std::chrono::milliseconds d) {
      pauses_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
      clock_.advance(d);
    };
  }
  // Runs before the members are destroyed, so the working directory is left before dir_ goes.
  ~ProcessingTest() override { fs::current_path(old_cwd_); }

  fs::path data() const { return dir_.path() / "data"; }
  fs::path output() const { return data() / "output"; }
  ServiceAccess access() const { return {server_.origin(), kToken}; }

  // The application events of one kind, details only, in order.
  std::vector<json::Value> events(const std::string& kind) const {
    std::vector<json::Value> found;
    std::istringstream lines(read_all(data() / "app_events.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      auto v = json::parse(line);
      if (v && v->value("kind", "") == kind)
        found.push_back((*v)["detail"]);
    }
    return found;
  }

  // Leftover upload_*.flac files of the output folder.
  std::vector<fs::path> temporary_flacs() const {
    std::vector<fs::path> found;
    // With the error code, a missing output folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(output(), ec))
      if (e.path().filename().string().starts_with("upload_"))
        found.push_back(e.path());
    return found;
  }

  // The order of these members matters: dir_ comes before the variables that hold its path,
  // server_ before the variable that holds its origin, and destruction runs the other way round.
  TempDir dir_;
  fs::path old_cwd_;
  ScopedEnv data_env_{"TESMERA_DATA_DIR", (dir_.path() / "data").string()};
  ScopedEnv ca_env_{"TESMERA_CA_FILE", fakes::TestCertificates::for_this_run().ca_file.string()};
  fakes::FakeHttpsServer server_;
  ScopedEnv url_env_{"TESMERA_PROCESSING_URL", server_.origin()};
  ScopedEnv token_env_{"TESMERA_APP_TOKEN", kToken};
  platform::ManualClock clock_;
  std::vector<std::chrono::seconds> pauses_;
  platform::FakeKeepAwake keep_awake_;
  ServerCallEnv env_ = ServerCallEnv::system();
};

} // namespace tesmera::processing::testing
