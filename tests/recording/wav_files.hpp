// Reading WAV files and spools in the recording tests, and running sox's soxi on a file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"

// The environment handed to posix_spawnp below; POSIX leaves its declaration to the program.
extern char** environ;

namespace tesmera::testing {

// Reads four bytes as a little-endian number on any machine, starting from the highest byte: 24 FA
// 00 00 gives 0xFA24, 64,036. at() throws if the text is too short.
inline std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(i)));
  return v;
}

// The 16-bit samples after the 44-byte header.
inline std::vector<std::int16_t> wav_samples(const std::string& bytes) {
  std::vector<std::int16_t> out;
  // Takes the header length as fixed and does not search for chunks. A file of 45 bytes or less
  // gives no samples, and an odd last byte is dropped.
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return out;
}

// A spool is bare 32-bit floats with no header, so its length in bytes is four times the number of
// samples.
inline void write_spool(const std::filesystem::path& p, const std::vector<float>& samples) {
  std::string bytes(samples.size() * 4, '\0');
  std::memcpy(bytes.data(), samples.data(), bytes.size()); // little-endian machine
  write_file(p, bytes);
}

// soxi's answer for one option ("-r", "-c", "-b", "-D"); empty when it fails.
inline std::string soxi(const std::string& option, const std::filesystem::path& file) {
  int fds[2];
  // Both ends close themselves when soxi starts. The copy that adddup2 places on descriptor 1 does
  // not inherit that flag, so soxi keeps its standard output.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv needs writable char pointers, so the arguments are copied into strings that outlive the
  // spawn call.
  std::string a0 = "soxi", a1 = option, a2 = file.string();
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "soxi", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  // The parent's own write end is closed by now; otherwise read would wait forever instead of
  // returning 0 when soxi ends. After a failed spawn nothing is read.
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // rc is tested first, so waitpid runs only when there is a child to collect.
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

} // namespace tesmera::testing
