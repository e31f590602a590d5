// The processing fixture with the fake server also standing in for the backend, short
// time-outs for the calls, a fixed local zone (UTC+9) and a closed port to point at.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "processing/backend_calls.hpp"
#include "processing_fixture.hpp"

namespace tesmera::processing::testing {

// A loopback address nobody listens on: bound, never listened on, while it lives.
class ClosedPort {
public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    socklen_t len = sizeof any;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &len);
    origin_ = "https://127.0.0.1:" + std::to_string(ntohs(any.sin_port));
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  const std::string& origin() const { return origin_; }

private:
  int fd_;
  std::string origin_;
};

class BackendTest : public ProcessingTest {
protected:
  BackendTest() {
    ::tzset();
    backend_.clock = &clock_;
    backend_.summarize_timeout = 5s;
    backend_.title_timeout = 500ms;
    backend_.identify_timeout = 500ms;
    backend_.refine_timeout = 500ms;
  }
  ~BackendTest() override {
    zone_.reset();
    ::tzset();
  }

  static fakes::ScriptedAnswer json_answer(const json::Value& body, int status = 200) {
    return {
        status, {{"Content-Type", "application/json"}}, json::write(body, json::Style::Compact)};
  }
  // The JSON body of the recorded request; null when there is none or it does not parse.
  json::Value sent_body(std::size_t index = 0) const {
    const auto requests = server_.requests();
    if (index >= requests.size())
      return nullptr;
    auto body = json::parse(requests[index].body);
    return body ? *body : json::Value(nullptr);
  }

  ScopedEnv backend_env_{"TESMERA_BACKEND_URL", server_.origin()};
  std::optional<ScopedEnv> zone_{std::in_place, "TZ", "JST-9"};
  BackendEnv backend_;
};

} // namespace tesmera::processing::testing
