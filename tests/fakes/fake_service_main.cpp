// fake-service: a scripted HTTPS stand-in for an outside service, for shell tests that run
// tesmera-cmd against it.
//
//   fake-service SCRIPT.json
//
// The script: {"answers": [{"method": "GET", "path": "/health", "status": 200,
//   "body": "text" | "json": value, "headers": {"Name": "value"}, "delay_ms": 0,
//   "drop": false}, ...], "chunk_service": {"keep_bytes": true, "call_id": "job-chunked"}}.
// Several answers to the same method and path are given in order; the last repeats. With
// "chunk_service", the chunked-upload routes are answered as FakeChunkService does (scripted
// answers come first); "keep_bytes": false keeps neither chunk nor request bodies. When
// listening, one line goes to standard output:
//   READY https://127.0.0.1:<port> <CA file to trust>
// It runs until SIGTERM or SIGINT and removes its throwaway CA on the way out.
#include <signal.h>

#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "fake_chunk_service.hpp"
#include "fake_https_server.hpp"

using tesmera::fakes::FakeChunkService;
using tesmera::fakes::FakeHttpsServer;
using tesmera::fakes::ScriptedAnswer;
using tesmera::fakes::TestCertificates;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fake-service SCRIPT.json\n";
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr); // the server's threads inherit this

  std::map<std::pair<std::string, std::string>, std::vector<ScriptedAnswer>> scripts;
  std::optional<FakeChunkService> chunks;
  bool keep_bytes = true;
  try {
    std::ifstream in(argv[1]);
    const nlohmann::json script = nlohmann::json::parse(in);
    if (script.contains("chunk_service")) {
      const nlohmann::json& c = script.at("chunk_service");
      keep_bytes = c.value("keep_bytes", true);
      chunks.emplace(keep_bytes, c.value("call_id", "job-chunked"));
    }
    for (const auto& a : script.value("answers", nlohmann::json::array())) {
      ScriptedAnswer answer;
      answer.status = a.value("status", 200);
      if (a.contains("json")) {
        answer.body = a.at("json").dump();
        answer.headers.emplace_back("Content-Type", "application/json");
      } else {
        answer.body = a.value("body", "");
      }
      const nlohmann::json headers = a.value("headers", nlohmann::json::object());
      for (const auto& [k, v] : headers.items())
        answer.headers.emplace_back(k, v.get<std::string>());
      answer.delay = std::chrono::milliseconds(a.value("delay_ms", 0));
      answer.drop = a.value("drop", false);
      scripts[{a.value("method", "GET"), a.at("path").get<std::string>()}].push_back(answer);
    }
  } catch (const std::exception& e) {
    std::cerr << "fake-service: bad script: " << e.what() << "\n";
    return 2;
  }

  FakeHttpsServer server;
  for (auto& [key, answers] : scripts)
    server.script(key.first, key.second, std::move(answers));
  if (chunks) {
    server.keep_bodies(keep_bytes);
    server.fallback([&chunks](const tesmera::fakes::RecordedRequest& r) {
      return chunks->answer(r).value_or(ScriptedAnswer{404, {}, "unscripted"});
    });
  }
  std::cout << "READY " << server.origin() << " "
            << TestCertificates::for_this_run().ca_file.string() << std::endl;
  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
