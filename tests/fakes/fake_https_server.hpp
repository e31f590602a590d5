// A scripted HTTPS server on 127.0.0.1 for tests of clients of outside services. Its
// certificate (for 127.0.0.1 and localhost) is signed by a CA made for this test run; clients
// trust it through TESMERA_CA_FILE. Every request is recorded as it arrived: method, target as
// sent, headers, body bytes, and the parts of a multipart form in arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tesmera::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A throwaway CA and a server certificate signed by it, made with openssl in a temporary
// folder once per process and removed at exit.
struct TestCertificates {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  // A second CA that signed nothing here: a client trusting only it must refuse the server.
  std::filesystem::path other_ca_file;

  static const TestCertificates& for_this_run();
};

struct ScriptedAnswer {
  int status = 200;
  Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0}; // before answering
  bool drop = false;                  // cut the connection instead of finishing the answer
  // After `body`, that many bytes of 'x' made while sending: an answer larger than memory.
  std::uint64_t filler_bytes = 0;
  bool chunked = false; // send the body without a Content-Length
};

struct RecordedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string data;
};

struct RecordedRequest {
  std::string method;
  std::string target; // path and query exactly as sent
  std::string path;   // decoded path
  Headers headers;
  std::string body;                // for a multipart form: empty, see parts
  std::vector<RecordedPart> parts; // in arrival order
  bool multipart = false;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(const std::string& name) const;
};

class FakeHttpsServer {
public:
  FakeHttpsServer();  // listening when constructed
  ~FakeHttpsServer(); // cuts short every scripted delay
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string origin() const;

  // Answers to `method` and `path` (query ignored), one per request in this order; the last
  // repeats. Unscripted requests get 404 "unscripted".
  void script(const std::string& method, const std::string& path,
              std::vector<ScriptedAnswer> answers);
  // Decides every answer itself instead (after the per-path scripts were looked up and missed).
  void fallback(std::function<ScriptedAnswer(const RecordedRequest&)> decide);

  // false: requests are recorded without their bodies (the answers still see them), so that a
  // long run of large uploads does not pile up in memory.
  void keep_bodies(bool keep);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

} // namespace tesmera::fakes
