#include "storage/private_data.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/utf8.hpp"
#include "storage/data_dir.hpp"

namespace tesmera::storage {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

fs::path proc_entry(long pid, const char* what) {
  return fs::path("/proc") / std::to_string(pid) / what;
}

// The program's file name, with the " (deleted)" the kernel adds after an update removed it.
std::optional<std::string> program_name(long pid) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(proc_entry(pid, "exe"), ec);
  if (ec)
    return std::nullopt;
  std::string name = exe.filename().native();
  constexpr std::string_view deleted = " (deleted)";
  if (name.ends_with(deleted))
    name.resize(name.size() - deleted.size());
  return name;
}

// Our programs all carry the product's name (the desktop application, its command-line driver
// and its MCP server); the running program counts too, whatever its name.
bool is_this_program(long pid) {
  const auto name = program_name(pid);
  if (!name)
    return true; // cannot be inspected: assume the worst
  if (name->starts_with("tesmera"))
    return true;
  const auto self = program_name(static_cast<long>(::getpid()));
  return self && *self == *name;
}

bool holds_open(long pid, const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(proc_entry(pid, "fd"), ec);
  if (ec)
    return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      return false;
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == path)
      return true;
  }
  return false;
}

// When the process started, from its start in clock ticks after boot and the boot time.
std::optional<std::chrono::system_clock::time_point> process_start(long pid) {
  std::ifstream stat_file(proc_entry(pid, "stat"));
  std::string stat_text((std::istreambuf_iterator<char>(stat_file)),
                        std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields after it are plain.
  const std::size_t close = stat_text.rfind(')');
  if (close == std::string::npos)
    return std::nullopt;
  std::istringstream fields(stat_text.substr(close + 2));
  std::string field;
  // Field 3 is the first after the name; the start time is field 22.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index != 22)
      continue;
    unsigned long long ticks = 0;
    if (std::from_chars(field.data(), field.data() + field.size(), ticks).ec != std::errc())
      return std::nullopt;
    std::ifstream proc_stat("/proc/stat");
    std::string key;
    long long boot = 0;
    while (proc_stat >> key) {
      if (key == "btime" && proc_stat >> boot) {
        const long hz = ::sysconf(_SC_CLK_TCK);
        if (hz <= 0)
          return std::nullopt;
        const auto since_boot =
            std::chrono::milliseconds(static_cast<long long>(ticks) * 1000 / hz);
        return std::chrono::system_clock::time_point(std::chrono::seconds(boot)) + since_boot;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::size_t sweep_folder(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    const auto pid = temporary_writer_pid(it->path().filename().native());
    if (!pid)
      continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec))
      continue;
    const auto modified = it->last_write_time(entry_ec);
    if (entry_ec || temporary_writer_alive(*pid, it->path(), modified))
      continue;
    if (::unlink(it->path().c_str()) == 0)
      ++removed;
  }
  return removed;
}

} // namespace

void protect_data_dir() {
  const fs::path dir = data_dir();
  struct stat st {};
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid())
    return;
  if (::chmod(dir.c_str(), st.st_mode & 0700) != 0)
    return;
  char before[8];
  std::snprintf(before, sizeof before, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  std::cerr << "[data-guard] データフォルダを本人のみに制限: "
            << platform::to_text_lossy(dir.native()) << " (" << before << " -> 0700)" << std::endl;
}

std::optional<long> temporary_writer_pid(std::string_view name) {
  // From the end: the sequence number, the pid, then ".tmp" after a non-empty target name.
  const std::size_t last = name.rfind('.');
  if (last == std::string_view::npos || !all_digits(name.substr(last + 1)))
    return std::nullopt;
  const std::size_t before = name.rfind('.', last - 1);
  if (before == std::string_view::npos || before == 0)
    return std::nullopt;
  const std::string_view pid_text = name.substr(before + 1, last - before - 1);
  const std::string_view head = name.substr(0, before);
  if (!all_digits(pid_text) || pid_text.size() > 9 || !head.ends_with(".tmp") || head.size() <= 4) {
    return std::nullopt;
  }
  long pid = 0;
  std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

bool temporary_writer_alive(long pid, const fs::path& path, fs::file_time_type modified) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    return false;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (holds_open(pid, ec ? path : resolved))
    return true;
  if (!is_this_program(pid))
    return false;
  // A process that started after the file was last written cannot have written it: the
  // temporary is an earlier process's, which had the same pid (a reboot, a container).
  const auto started = process_start(pid);
  if (!started)
    return true;
  const auto written = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(modified));
  return written + std::chrono::seconds(2) >= *started;
}

std::size_t sweep_orphan_temporaries() {
  const fs::path data = data_dir();
  std::size_t removed = 0;
  for (const fs::path& folder : {data, data / "backups", output_dir()})
    removed += sweep_folder(folder.empty() ? fs::path(".") : folder);
  if (removed > 0)
    std::cerr << "[orphan-sweep] 書き込み途中の一時ファイル " << removed << "個を掃除" << std::endl;
  return removed;
}

} // namespace tesmera::storage
