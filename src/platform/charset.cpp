/*
 * Finds the charset in a Content-Type value and turns body bytes into UTF-8. decode_charset maps
 * the label to an iconv name; without one, or when iconv cannot open it, the bytes go through
 * to_text_lossy instead. Otherwise a loop converts through a fixed buffer, replaces what is
 * invalid and finally flushes the decoder.
 */
#include "platform/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/utf8.hpp"

namespace tesmera::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Changes only A to Z, so label matching does not depend on the process locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The iconv name for the labels browsers accept for the Japanese legacy sets; nullopt for
// everything else, which is read as UTF-8.
std::optional<const char*> iconv_name(std::string_view label) {
  const std::string name = ascii_lower(trim_ascii(label));
  for (std::string_view l : {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "ms932",
                             "csshiftjis", "windows-31j", "cp932"})
    if (name == l)
      return "CP932";
  for (std::string_view l : {"euc-jp", "x-euc-jp", "cseucpkdfmtjapanese"})
    if (name == l)
      return "EUC-JP";
  for (std::string_view l : {"iso-2022-jp", "csiso2022jp"})
    if (name == l)
      return "ISO-2022-JP";
  return std::nullopt;
}

// Owns the iconv descriptor. Copying is deleted because two owners would close it twice.
class Converter {
public:
  explicit Converter(const char* from) : cd_(::iconv_open("UTF-8", from)) {}
  ~Converter() {
    if (ok())
      ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

private:
  iconv_t cd_;
};

} // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    const std::size_t next = rest.find(';');
    std::string_view param = trim_ascii(rest.substr(0, next));
    // `next` counts from the character after the current semicolon. In "a/b; q=1; charset=sjis"
    // the first is at 3 and `next` is 4, so the search moves on to 3 + 1 + 4 = 8.
    semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || ascii_lower(trim_ascii(param.substr(0, eq))) != "charset")
      continue;
    std::string_view value = trim_ascii(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::string decode_charset(std::string_view bytes, std::optional<std::string_view> charset) {
  const auto name = charset ? iconv_name(*charset) : std::nullopt;
  if (!name)
    return to_text_lossy(bytes);
  Converter converter(*name);
  if (!converter.ok())
    return to_text_lossy(bytes);

  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data()); // iconv's signature; the input is not changed
  std::size_t in_left = bytes.size();
  bool flushed = false;
  while (!flushed) {
    char* dest = buffer;
    std::size_t dest_left = sizeof buffer;
    // With no input left, one more call writes what a stateful decoder still holds.
    const bool done = in_left == 0;
    const std::size_t rc = done ? ::iconv(converter.get(), nullptr, nullptr, &dest, &dest_left)
                                : ::iconv(converter.get(), &in, &in_left, &dest, &dest_left);
    // Saved at once, since the append below may change errno.
    const int error = errno;
    // iconv may have written output before it failed, so this is kept before the error is looked
    // at.
    out.append(buffer, static_cast<std::size_t>(dest - buffer));
    if (rc != static_cast<std::size_t>(-1)) {
      flushed = done;
      continue;
    }
    // The buffer was full. iconv has already advanced `in`, so the next turn continues there with
    // an empty buffer.
    if (error == E2BIG)
      continue;
    // A failed flush ends the loop here; going on would decrement in_left below zero.
    if (done)
      break;
    if (error == EILSEQ) {
      out += kReplacement; // one per byte that starts no valid sequence, then go on after it
      ++in;
      --in_left;
    } else { // EINVAL: the input ends inside a sequence
      // One mark stands for the whole cut-off sequence. Setting in_left to 0 makes the next turn
      // the flush.
      out += kReplacement;
      in_left = 0;
    }
  }
  return out;
}

} // namespace tesmera::platform
