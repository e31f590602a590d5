// tesmera-mcp: the Model Context Protocol server over the desktop program's saved meetings.
#include <csignal>

#include "server.hpp"

int main() {
  // A client that goes away shows as failed writes, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  tesmera::mcp::serve_stdio();
  return 0;
}
