// The program a desktop entry starts. An update package is built for one prefix, and its entry
// names the program there; an installation elsewhere gets its entry pointed at its own program
// while the update is installed, or the menu entry and the tesmera: links would start nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tesmera::shell {

// One argument of an Exec line, quoted by the desktop-entry rules (inside double quotes `"`,
// backtick, `$` and `\` take a backslash; `%` is doubled), then escaped as a key-file string
// (so each backslash is written twice).
std::string desktop_entry_exec_argument(std::string_view argument);

// The first word of an Exec line that starts `program`: the path as it stands when it holds only
// characters an Exec argument may hold bare, else quoted as desktop_entry_exec_argument does.
// Fails with the reason when no entry the desktop starts can name it: a control character, or a
// "%" (GLib looks for the program under its escaped name, with "%%", finds none and refuses the
// whole entry; unescaped it would be a field code).
std::expected<std::string, std::string> desktop_entry_program(std::string_view program);

// The entry's text with the program of every Exec line that names an absolute ".../bin/<name>"
// for which `is_program(name)` holds replaced by `installation`/bin/<name> (quoted and escaped
// as desktop entries require); other lines and the arguments stay as they are. Fails when the
// installation's path cannot be written into an entry (a control character in it).
std::expected<std::string, std::string>
point_desktop_entry_at(std::string_view entry, const std::filesystem::path& installation,
                       const std::function<bool(std::string_view name)>& is_program);

} // namespace tesmera::shell
