/*
 * Fills a buffer from the kernel's random source, then spells each byte as two hex digits, high
 * half first: 0x3f becomes "3f".
 */
#include "shell/random_token.hpp"

#include <sys/random.h>

#include <vector>

namespace tesmera::shell {

std::string random_token(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  // One call may deliver fewer bytes than asked, so reading resumes at `got`.
  while (got < raw.size()) {
    const ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes * 2);
  for (unsigned char b : raw) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

} // namespace tesmera::shell
