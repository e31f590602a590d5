#include "storage/event_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "config/build_config.hpp"
#include "storage/data_dir.hpp"

namespace tesmera::storage {
namespace {

struct EventLog {
  const char* file_name;
  std::uintmax_t limit;
  bool with_version;
  // Held from the size test to the end of the write, so that two threads cannot both decide
  // to rotate and push the fresh file over the older generation.
  std::mutex mutex;
};

EventLog g_app_log{"app_events.jsonl", kAppEventLogLimit, true, {}};
EventLog g_naming_log{"naming_events.jsonl", kNamingEventLogLimit, false, {}};
EventLog g_micwatch_log{"micwatch_events.jsonl", kMicwatchEventLogLimit, false, {}};

void append_line(EventLog& log, std::string_view kind, json::Value detail) {
  json::Value line = json::Value::object();
  line["detail"] = std::move(detail);
  line["kind"] = std::string(kind);
  line["ts"] = rfc3339_local(std::chrono::system_clock::now());
  if (log.with_version)
    line["version"] = config::kAppVersion;
  const std::string text = json::write(line, json::Style::Compact) + "\n";

  std::lock_guard lock(log.mutex);
  const std::filesystem::path path = data_dir() / log.file_name;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > log.limit) {
    const std::filesystem::path older = path.native() + ".1";
    ::rename(path.c_str(), older.c_str()); // on failure the line goes into the large file
  }
  const int fd =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, kPrivateFileMode);
  if (fd < 0)
    return;
  // With O_APPEND every write lands at the end of the file; a short write (a full disk, a
  // signal) is continued. Should a line still have been cut (the disk stayed full, the
  // process died), the next one starts on a line of its own instead of being glued to it.
  std::string line_text;
  struct stat opened {};
  char last = '\n';
  if (::fstat(fd, &opened) == 0 && opened.st_size > 0 &&
      ::pread(fd, &last, 1, opened.st_size - 1) == 1 && last != '\n') {
    line_text = "\n";
  }
  line_text += text;
  (void)write_all(fd, line_text);
  ::close(fd);
}

bool is_valid_kind(std::string_view kind) {
  if (kind.empty() || kind.size() > 40)
    return false;
  for (const char c : kind) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

} // namespace

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
  auto secs = duration_cast<seconds>(since_epoch);
  auto nanos = (since_epoch - secs).count();
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  ::tzset(); // the time zone may have changed since the last line
  std::tm tm{};
  ::localtime_r(&t, &tm);

  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03lld",
                        static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  const long offset = tm.tm_gmtoff;
  const long magnitude = offset < 0 ? -offset : offset;
  n = std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                    magnitude / 3600, (magnitude % 3600) / 60);
  out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

void append_app_event(std::string_view kind, json::Value detail) {
  append_line(g_app_log, kind, std::move(detail));
}

void append_micwatch_event(std::string_view kind, json::Value detail) {
  append_line(g_micwatch_log, kind, std::move(detail));
}

std::expected<void, std::string> record_app_event(const std::string& kind,
                                                  const std::optional<json::Value>& detail) {
  if (!is_valid_kind(kind))
    return std::unexpected(std::string("invalid kind"));
  json::Value value = detail && !detail->is_null() ? *detail : json::Value::object();
  if (json::write(value, json::Style::Compact).size() > 512)
    return std::unexpected(std::string("detail too long"));
  append_app_event(kind, std::move(value));
  return {};
}

std::expected<void, std::string> log_naming_event(const std::string& kind,
                                                  const std::string& detail) {
  auto parsed = json::parse(detail);
  append_line(g_naming_log, kind, parsed ? std::move(*parsed) : json::Value(detail));
  return {};
}

std::expected<void, std::string> log_meeting_prompt_event(const std::string& kind,
                                                          const std::string& detail) {
  json::Value note = json::Value::object();
  note["note"] = detail;
  append_micwatch_event(kind, std::move(note));
  return {};
}

} // namespace tesmera::storage
