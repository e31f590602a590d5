// libFuzzer target for tesmera-mcp's line handler: one input is one line of standard input (up to
// its first line feed), answered over a copy of the test fixture's data folder. Any line: no
// crash, no leak, no undefined behaviour; and the outcome is the one the wire asks for:
// - a line that is not UTF-8 stops the server and nothing else;
// - a blank line gets nothing;
// - a line that is not JSON gets only the diagnostic, echoing at most 200 bytes of the line;
// - JSON gets a reply exactly when it is an object with an id other than null, and the reply is
//   one line of valid JSON: "id" echoed, "jsonrpc" "2.0", and "result" or "error"; a tool's
//   text is itself JSON unless the call failed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "server.hpp"
#include "json/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = tesmera::json;
using tesmera::mcp::LineOutcome;

fs::path g_data;

void remove_data() {
  std::error_code ignored;
  fs::remove_all(g_data, ignored);
}

[[noreturn]] void fail(const char* what, std::string_view line, std::string_view got) {
  std::fprintf(stderr, "line handler: %s\n--- line\n%.*s\n--- got\n%.*s\n", what,
               static_cast<int>(line.size()), line.data(), static_cast<int>(got.size()),
               got.data());
  std::abort();
}

bool is_blank(std::string_view s) {
  // Only what a fuzzer line is likely to hold; the handler knows the whole White_Space set, so a
  // line it skips that this does not call blank is checked by the JSON rules below (and fails).
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
      ++i;
    } else if (s.substr(i, 2) == "\xC2\x85" || s.substr(i, 2) == "\xC2\xA0") {
      i += 2;
    } else if (s.substr(i, 3) == "\xE3\x80\x80" || s.substr(i, 3) == "\xE1\x9A\x80" ||
               s.substr(i, 3) == "\xE2\x81\x9F" ||
               (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() &&
                ((static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
                  static_cast<unsigned char>(s[i + 2]) <= 0x8A) ||
                 s[i + 2] == '\xA8' || s[i + 2] == '\xA9' || s[i + 2] == '\xAF'))) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// The member when it is a text, else the empty text.
std::string text_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void check_reply(std::string_view line, const json::Value& message, const std::string& reply) {
  if (reply.find('\n') != std::string::npos)
    fail("reply spans lines", line, reply);
  if (!json::is_utf8(reply))
    fail("reply is not UTF-8", line, reply);
  auto parsed = json::parse(reply);
  if (!parsed || !parsed->is_object())
    fail("reply is not a JSON object", line, reply);
  const json::Value& r = *parsed;
  const bool has_result = r.contains("result"), has_error = r.contains("error");
  if (r.size() != 3 || has_result == has_error || text_member(r, "jsonrpc") != "2.0" ||
      !r.contains("id"))
    fail("reply envelope", line, reply);
  if (json::write(r["id"], json::Style::Compact) !=
      json::write(message["id"], json::Style::Compact))
    fail("id not echoed", line, reply);
  const std::string method = text_member(message, "method");
  const bool served = method == "initialize" || method == "ping" || method == "tools/list" ||
                      method == "tools/call";
  if (has_error != !served)
    fail(served ? "error for a served method" : "result for an unknown method", line, reply);
  if (has_error) {
    if (r["error"] != json::Value{{"code", -32601}, {"message", "method not found: " + method}})
      fail("error reply", line, reply);
    return;
  }
  if (method != "tools/call")
    return;
  const json::Value& result = r["result"];
  if (!result.is_object() || result.size() != 2 || !result["isError"].is_boolean() ||
      !result["content"].is_array() || result["content"].size() != 1 ||
      !result["content"][0].is_object() || text_member(result["content"][0], "type") != "text" ||
      !result["content"][0]["text"].is_string())
    fail("tool result envelope", line, reply);
  if (!result["isError"].get<bool>() &&
      !json::parse(result["content"][0]["text"].get<std::string>()))
    fail("tool text is not JSON", line, reply);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A private copy of the fixture, with "@DATA@" in meetings.json pointing at the copy.
  char dir[] = "/tmp/tesmera-line-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr)
    std::abort();
  g_data = dir;
  fs::copy(TESMERA_MCP_FIXTURE, g_data, fs::copy_options::recursive);
  std::ifstream in(g_data / "meetings.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string meetings = text.str();
  for (std::size_t at; (at = meetings.find("@DATA@")) != std::string::npos;)
    meetings.replace(at, 6, g_data.string());
  std::ofstream(g_data / "meetings.json", std::ios::binary | std::ios::trunc) << meetings;
  ::setenv("TESMERA_DATA_DIR", g_data.c_str(), 1);
  std::atexit(remove_data);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const bool had_lf = lf != std::string_view::npos;
  const std::string_view raw = had_lf ? input.substr(0, lf) : input;

  LineOutcome outcome = tesmera::mcp::answer_line(raw, had_lf);
  if (!json::is_utf8(raw)) {
    if (!outcome.stop || outcome.reply || outcome.diagnostic)
      fail("a line that is not UTF-8 must end the server", raw, outcome.reply.value_or(""));
    return 0;
  }
  if (outcome.stop)
    fail("stopped on UTF-8", raw, "");

  std::string_view line = raw;
  if (had_lf && !line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (is_blank(line)) {
    if (outcome.reply || outcome.diagnostic)
      fail("blank line answered", line, outcome.reply.value_or(""));
    return 0;
  }

  auto message = json::parse(line);
  if (!message) {
    const std::string prefix = "[tesmera-mcp] JSON parse error: ";
    if (outcome.reply || !outcome.diagnostic)
      fail("a line that is not JSON gets only the diagnostic", line, outcome.reply.value_or(""));
    const std::string& d = *outcome.diagnostic;
    if (!d.starts_with(prefix) || !d.ends_with("\n"))
      fail("diagnostic form", line, d);
    const std::string_view echo =
        std::string_view(d).substr(prefix.size(), d.size() - prefix.size() - 1);
    if (!line.starts_with(echo) || echo.size() > 200 || !json::is_utf8(echo) ||
        (line.size() <= 200 && echo.size() != line.size()) ||
        (line.size() > 200 && echo.size() < 197))
      fail("diagnostic echo", line, d);
    return 0;
  }
  if (outcome.diagnostic)
    fail("diagnostic for JSON", line, *outcome.diagnostic);
  const bool answered =
      message->is_object() && message->contains("id") && !(*message)["id"].is_null();
  if (answered != outcome.reply.has_value())
    fail(answered ? "request not answered" : "answered without an id", line,
         outcome.reply.value_or(""));
  if (outcome.reply)
    check_reply(line, *message, *outcome.reply);
  return 0;
}
