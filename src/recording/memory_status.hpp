// How much memory the computer has and how much is free, asked by the page before every
// recording. The figures come from /proc/meminfo: total = MemTotal, available = MemAvailable
// (the kernel's estimate of what can be had without swapping).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "json/json.hpp"

namespace tesmera::recording {

struct MemoryStatus {
  double totalGb = 0.0;       // total bytes / 2^30
  double availableGb = 0.0;   // available bytes / 2^30
  bool lowMemMachine = false; // 1 byte ≤ total ≤ 12 GiB
  bool lowAvailable = false;  // availableGb < 2
};

// The two figures in bytes, read from the text of /proc/meminfo. A missing or malformed field
// counts as 0; kB are turned into bytes without ever wrapping (the largest value stays).
struct MemoryFigures {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};
MemoryFigures parse_meminfo(std::string_view text);

// A count as the system writes it: surrounding white space, an optional "+" and decimal digits
// that fit in 64 bits; anything else gives 0.
std::uint64_t parse_memory_count(std::string_view text);

MemoryStatus memory_status_from(const MemoryFigures& figures);

// Reads the file (normally /proc/meminfo). A file that cannot be read answers
// "vm_stat failed: " followed by the system's text.
std::expected<MemoryStatus, std::string>
get_memory_status(const std::filesystem::path& meminfo = "/proc/meminfo");

} // namespace tesmera::recording

template <> struct tesmera::json::Record<tesmera::recording::MemoryStatus> {
  using T = tesmera::recording::MemoryStatus;
  static constexpr std::string_view name = "MemoryStatus";
  static constexpr auto fields = std::make_tuple(
      required("totalGb", &T::totalGb), required("availableGb", &T::availableGb),
      required("lowMemMachine", &T::lowMemMachine), required("lowAvailable", &T::lowAvailable));
};
