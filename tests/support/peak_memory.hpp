// The peak resident memory of the test process, to bound what one operation holds at once.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace tesmera::testing {

// Restarts the peak from the memory in use now.
inline void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The peak resident memory since the last reset, in bytes.
inline std::uint64_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:"))
      return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The address checker keeps freed blocks in quarantine, so its peaks run higher.
#ifdef __SANITIZE_ADDRESS__
inline constexpr std::uint64_t kPeakSlackBytes = 224ull * 1024 * 1024;
#else
inline constexpr std::uint64_t kPeakSlackBytes = 64ull * 1024 * 1024;
#endif

} // namespace tesmera::testing
