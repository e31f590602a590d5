#include "shell/desktop_entry_exec.hpp"

#include <optional>

namespace tesmera::shell {
namespace {

// The characters an Exec argument may hold without quotes.
bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("/._+-,@:=").find(c) != std::string_view::npos;
}

// One Exec argument for `path`: as it stands when every character is plain, else quoted and
// escaped as the autostart entry's program is.
std::optional<std::string> exec_argument(std::string_view path) {
  bool needs_quotes = false;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::nullopt;
    needs_quotes = needs_quotes || !plain(c);
  }
  return needs_quotes ? desktop_entry_exec_argument(path) : std::string(path);
}

// The first argument of an Exec value: its length in the text and its decoded form. Only the
// forms exec_argument writes and plain words are read; anything else is left alone.
std::optional<std::pair<std::size_t, std::string>> first_argument(std::string_view value) {
  std::string unescaped; // the entry's string escapes undone
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\')
      ++i;
    unescaped += value[i];
  }
  std::string decoded;
  std::size_t length = 0; // in `unescaped`
  if (!unescaped.empty() && unescaped[0] == '"') {
    std::size_t i = 1;
    for (; i < unescaped.size() && unescaped[i] != '"'; ++i) {
      if (unescaped[i] == '\\' && i + 1 < unescaped.size())
        ++i;
      decoded += unescaped[i];
    }
    if (i == unescaped.size())
      return std::nullopt;
    length = i + 1;
  } else {
    length = unescaped.find(' ');
    if (length == std::string::npos)
      length = unescaped.size();
    decoded = unescaped.substr(0, length);
    if (decoded.find_first_of("\\\"`$%") != std::string::npos)
      return std::nullopt;
  }
  // Back to a length in the raw value: every backslash of the argument was doubled there.
  std::size_t raw = 0;
  for (std::size_t taken = 0; taken < length; ++taken)
    raw += value[raw] == '\\' && raw + 1 < value.size() && value[raw + 1] == '\\' ? 2 : 1;
  return std::pair{raw, decoded};
}

} // namespace

std::string desktop_entry_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    if (c == '%')
      quoted += '%'; // a literal percent sign, not a field code
    quoted += c;
  }
  quoted += '"';
  // The key-file layer reads escapes before the Exec rules apply.
  std::string escaped;
  for (char c : quoted) {
    switch (c) {
    case '\\':
      escaped += "\\\\";
      break;
    case '\n':
      escaped += "\\n";
      break;
    case '\t':
      escaped += "\\t";
      break;
    case '\r':
      escaped += "\\r";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

std::expected<std::string, std::string> desktop_entry_program(std::string_view program) {
  if (program.find('%') != std::string_view::npos)
    return std::unexpected(std::string("the desktop starts no program whose path holds \"%\""));
  auto argument = exec_argument(program);
  if (!argument)
    return std::unexpected(
        std::string("the desktop starts no program whose path holds a control character"));
  return *argument;
}

std::expected<std::string, std::string>
point_desktop_entry_at(std::string_view entry, const std::filesystem::path& installation,
                       const std::function<bool(std::string_view name)>& is_program) {
  constexpr std::string_view kExec = "Exec=";
  std::string out;
  while (!entry.empty()) {
    const auto nl = entry.find('\n');
    const std::string_view line = entry.substr(0, nl);
    entry.remove_prefix(nl == std::string_view::npos ? entry.size() : nl + 1);
    const bool had_newline = nl != std::string_view::npos;
    std::optional<std::string> rewritten;
    if (line.starts_with(kExec)) {
      const std::string_view value = line.substr(kExec.size());
      if (auto first = first_argument(value)) {
        const std::filesystem::path program = first->second;
        const std::string name = program.filename().string();
        if (program.is_absolute() && program.parent_path().filename() == "bin" &&
            is_program(name)) {
          const auto argument = exec_argument((installation / "bin" / name).string());
          if (!argument)
            return std::unexpected("the desktop entry cannot name a program in " +
                                   installation.string() + ": its path holds a control character");
          rewritten = std::string(kExec) + *argument + std::string(value.substr(first->first));
        }
      }
    }
    out += rewritten ? *rewritten : std::string(line);
    if (had_newline)
      out += '\n';
  }
  return out;
}

} // namespace tesmera::shell
