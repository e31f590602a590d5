/*
 * Serves PageServer's local files over HTTP on 127.0.0.1. start() installs one GET handler, binds
 * a free port and runs the server on its own thread. The handler checks the token, asks PageServer
 * for the file and streams it from the open descriptor. The destructor stops the loop, then joins
 * the thread.
 */
#include "shell/media_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <thread>

#include "shell/random_token.hpp"

namespace tesmera::shell {

// Holds the PageServer by reference, so that object must outlive the running server.
struct MediaServer::Impl {
  explicit Impl(const PageServer& p) : pages(p), token(random_token(24)) {}
  const PageServer& pages;
  std::string token;
  httplib::Server server;
  std::thread thread;
  int port = -1;
};

MediaServer::MediaServer(const PageServer& pages) : impl_(std::make_unique<Impl>(pages)) {}

MediaServer::~MediaServer() {
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

bool MediaServer::start() {
  Impl& s = *impl_;
  const std::string prefix = "/" + s.token + "/local-file/";
  s.server.Get(".*", [&s, prefix](const httplib::Request& req, httplib::Response& res) {
    if (req.path.compare(0, prefix.size(), prefix) != 0) {
      res.status = 404;
      return;
    }
    // With a token "T", two characters are cut and "/T/local-file/x" becomes "/local-file/x". The
    // range stays unset, so PageServer offers the whole file.
    platform::SchemeRequest request;
    // The path as it came, still percent-encoded: PageServer decodes it once.
    std::string target = req.target.substr(s.token.size() + 1);
    request.path = target.substr(0, target.find_first_of("?#"));
    platform::SchemeResponse r = s.pages.serve(request);
    for (const auto& [name, value] : r.headers)
      if (name != "Accept-Ranges")
        res.set_header(name, value);
    if (r.status != 200 || !r.file) {
      res.status = r.status;
      res.set_content(r.body, r.content_type);
      return;
    }
    std::shared_ptr<const int> file = r.file;
    // The library answers Range requests itself from this provider.
    res.set_content_provider(
        static_cast<std::size_t>(r.file_length), r.content_type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          char buffer[65536];
          // A request for 100000 bytes gets 65536 here; the library then asks for the remaining
          // 34464 at the advanced offset.
          const std::size_t want = std::min(length, sizeof buffer);
          const ssize_t n = ::pread(*file, buffer, want, static_cast<off_t>(offset));
          if (n <= 0)
            return false;
          sink.write(buffer, static_cast<std::size_t>(n));
          return true;
        });
  });
  // Binding comes before the thread, so the port is known when start() returns.
  s.port = s.server.bind_to_any_port("127.0.0.1");
  if (s.port <= 0)
    return false;
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() does nothing until the loop runs, so the destructor must not come earlier.
  for (int i = 0; i < 5000 && !s.server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return s.server.is_running();
}

std::string MediaServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string MediaServer::base_url() const {
  return origin() + "/" + impl_->token;
}

} // namespace tesmera::shell
