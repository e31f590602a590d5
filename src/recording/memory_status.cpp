/*
 * Turns the text of /proc/meminfo into the memory figures reported to the page. The file is read
 * whole, split into lines, and the two wanted fields are converted from kB to bytes and then to
 * GiB values with two low-memory flags. An unopenable file is an error, while a field that cannot
 * be parsed becomes 0 and still yields a status.
 */
#include "recording/memory_status.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/child_process.hpp"

namespace tesmera::recording {
namespace {

constexpr double kGiB = 1073741824.0;
constexpr std::uint64_t kLowMemMachineBytes = std::uint64_t{12} << 30;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

std::uint64_t kib_to_bytes(std::uint64_t kib) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Dividing first keeps the product from wrapping: a count of 2^54 or more gives the largest
  // 64-bit value.
  return kib > max / 1024 ? max : kib * 1024;
}

// The value of a "Name:   123 kB" line: the count in kB (a value without a unit is taken as
// kB as well, as the file writes every memory field in kB).
std::uint64_t field_bytes(std::string_view rest) {
  rest = trim(rest);
  if (rest.ends_with("kB"))
    rest.remove_suffix(2);
  return kib_to_bytes(parse_memory_count(rest));
}

} // namespace

std::uint64_t parse_memory_count(std::string_view text) {
  text = trim(text);
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to reach the end rejects trailing text, so "12x" gives 0 rather than 12.
  if (ec != std::errc() || end != text.data() + text.size())
    return 0;
  return value;
}

MemoryFigures parse_meminfo(std::string_view text) {
  MemoryFigures out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline leaves the rest empty, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string_view name = line.substr(0, colon);
    if (name == "MemTotal")
      out.total_bytes = field_bytes(line.substr(colon + 1));
    else if (name == "MemAvailable")
      out.available_bytes = field_bytes(line.substr(colon + 1));
  }
  return out;
}

MemoryStatus memory_status_from(const MemoryFigures& figures) {
  MemoryStatus s;
  s.totalGb = static_cast<double>(figures.total_bytes) / kGiB;
  s.availableGb = static_cast<double>(figures.available_bytes) / kGiB;
  // A total of 0 means the figure was not obtained, so it does not mark the machine as small;
  // lowAvailable has no such exception and is true for 0.
  s.lowMemMachine = figures.total_bytes >= 1 && figures.total_bytes <= kLowMemMachineBytes;
  s.lowAvailable = s.availableGb < 2.0;
  return s;
}

std::expected<MemoryStatus, std::string> get_memory_status(const std::filesystem::path& meminfo) {
  // Cleared so that a stale error is not reported; if opening leaves it at 0, ENOENT stands in.
  errno = 0;
  std::ifstream in(meminfo, std::ios::binary);
  if (!in) {
    const int error = errno != 0 ? errno : ENOENT;
    return std::unexpected("vm_stat failed: " + platform::errno_text(error));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
    return std::unexpected("vm_stat failed: " + platform::errno_text(errno != 0 ? errno : EIO));
  return memory_status_from(parse_meminfo(text.str()));
}

} // namespace tesmera::recording
