// Local files for the page's audio and video. WebKitGTK's media player loads only http(s),
// file and blob addresses, not the page scheme, so recordings are served by a small HTTP
// server bound to 127.0.0.1 on a free port, under a random per-run token:
//   http://127.0.0.1:<port>/<token>/local-file/<percent-encoded path>
// with the same rules as the scheme's /local-file/ (PageServer) and byte ranges, read from
// disk as they are sent. Anything without the token is 404.
#pragma once

#include <memory>
#include <string>

#include "shell/page_server.hpp"

namespace tesmera::shell {

class MediaServer {
public:
  explicit MediaServer(const PageServer& pages);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Starts listening; false when no port could be bound.
  bool start();
  // "http://127.0.0.1:<port>" once started.
  std::string origin() const;
  // origin() + "/" + token: the base that "/local-file/..." is appended to.
  std::string base_url() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace tesmera::shell
