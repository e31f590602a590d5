#include "server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "textscan/text.hpp"
#include "textscan/utf8_check.hpp"
#include "tool_call.hpp"
#include "tool_catalogue.hpp"
#include "json/json.hpp"

namespace tesmera::mcp {
using namespace textscan;
namespace {

constexpr std::size_t kEchoLimit = 200;

json::Value method_result(std::string_view method, const json::Value& params, bool& found) {
  found = true;
  if (method == "initialize") {
    json::Value version = "2024-11-05";
    if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) {
      version = *it;
    }
    return {{"capabilities", {{"tools", json::Value::object()}}},
            {"protocolVersion", std::move(version)},
            {"serverInfo", {{"name", "tesmera"}, {"version", "0.1.0"}}}};
  }
  if (method == "ping")
    return json::Value::object();
  if (method == "tools/list")
    return {{"tools", tool_definitions()}};
  if (method == "tools/call") {
    std::string name;
    if (auto it = params.find("name"); it != params.end() && it->is_string()) {
      name = it->get<std::string>();
    }
    auto it = params.find("arguments");
    ToolOutcome outcome = call_tool(name, it != params.end() ? *it : json::Value::object());
    std::string text = outcome ? json::write(*outcome, json::Style::Pretty) : outcome.error();
    return {{"content", json::Value::array({{{"text", std::move(text)}, {"type", "text"}}})},
            {"isError", !outcome.has_value()}};
  }
  found = false;
  return nullptr;
}

// Writes all bytes; false on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool fd_is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// A closed standard stream is absent. /dev/null takes its number, so that no data file the tools
// open later gets it (diagnostics would then be written to a transcript).
bool claim_if_closed(int fd, int flags) {
  if (fd_is_open(fd))
    return false;
  int null_fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (null_fd >= 0 && null_fd != fd) {
    ::dup2(null_fd, fd);
    ::close(null_fd);
  }
  return true;
}

// Cut to at most 200 bytes, moved back to the start of a character cut in two.
std::string_view echo_of(std::string_view line) {
  if (line.size() <= kEchoLimit)
    return line;
  std::size_t cut = kEchoLimit;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
    --cut;
  return line.substr(0, cut);
}

} // namespace

std::optional<std::string> handle_line(std::string_view line, bool& not_json) {
  not_json = false;
  auto message = json::parse(line);
  if (!message) {
    not_json = true;
    return std::nullopt;
  }
  // Notifications, batches and anything that is not an object carry no usable id.
  if (!message->is_object())
    return std::nullopt;
  auto id = message->find("id");
  if (id == message->end() || id->is_null())
    return std::nullopt;
  std::string method;
  if (auto it = message->find("method"); it != message->end() && it->is_string()) {
    method = it->get<std::string>();
  }
  json::Value params = json::Value::object();
  if (auto it = message->find("params"); it != message->end() && it->is_object()) {
    params = std::move(*it);
  }

  json::Value reply = {{"id", std::move(*id)}, {"jsonrpc", "2.0"}};
  bool found = false;
  json::Value result = method_result(method, params, found);
  if (found) {
    reply["result"] = std::move(result);
  } else {
    reply["error"] = {{"code", -32601}, {"message", "method not found: " + method}};
  }
  return json::write(reply, json::Style::Compact);
}

LineOutcome answer_line(std::string_view line, bool had_line_feed) {
  LineOutcome outcome;
  if (!is_valid_utf8(line)) {
    outcome.stop = true;
    return outcome;
  }
  if (had_line_feed && !line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (is_blank(line))
    return outcome;
  bool not_json = false;
  outcome.reply = handle_line(line, not_json);
  if (not_json) {
    std::string diagnostic = "[tesmera-mcp] JSON parse error: ";
    diagnostic += echo_of(line);
    diagnostic += '\n';
    outcome.diagnostic = std::move(diagnostic);
  }
  return outcome;
}

void serve_stdio() {
  claim_if_closed(STDIN_FILENO, O_RDONLY); // reads then end at once
  claim_if_closed(STDOUT_FILENO, O_WRONLY);
  const bool stderr_absent = claim_if_closed(STDERR_FILENO, O_WRONLY);

  std::string buffer;
  std::size_t head = 0;    // start of the next line in buffer
  std::size_t scanned = 0; // bytes of buffer before this hold no line feed after head
  bool at_end = false;
  char chunk[1 << 16];
  for (;;) {
    std::size_t lf = buffer.find('\n', std::max(head, scanned));
    if (lf == std::string::npos) {
      if (!at_end) {
        // Drop the answered lines before reading more, so the buffer holds one line at most.
        buffer.erase(0, head);
        head = 0;
        scanned = buffer.size();
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
          continue;
        if (n < 0)
          return; // reading failed
        if (n == 0) {
          at_end = true;
        } else {
          buffer.append(chunk, static_cast<std::size_t>(n));
        }
        continue;
      }
      if (head == buffer.size())
        return;
      lf = buffer.size(); // the last line, without a line feed
    }
    const bool had_lf = lf < buffer.size();
    LineOutcome outcome = answer_line(std::string_view(buffer.data() + head, lf - head), had_lf);
    if (outcome.stop)
      return;
    head = had_lf ? lf + 1 : lf;
    if (outcome.reply) {
      outcome.reply->push_back('\n');
      write_all(STDOUT_FILENO,
                *outcome.reply); // a failed reply is dropped; later ones still go out
    } else if (outcome.diagnostic && !stderr_absent) {
      const std::string& diagnostic = *outcome.diagnostic;
      if (!write_all(STDERR_FILENO, diagnostic))
        std::exit(101);
    }
  }
}

} // namespace tesmera::mcp
