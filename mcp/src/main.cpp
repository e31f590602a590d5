// tesmera-mcp: the Model Context Protocol server over the desktop program's saved meetings.
#include <malloc.h>

#include <csignal>

#include "server.hpp"

int main() {
  // A client that goes away shows as failed writes, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // Every tool call rebuilds the whole meeting list (tens of megabytes of texts) and frees it.
  // Keeping freed memory in the process spares the next call from faulting it all in again.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  tesmera::mcp::serve_stdio();
  return 0;
}
