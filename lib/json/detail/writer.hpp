// The writer under json::write and json::write_as: builds the whole text in memory, in the
// compact form (nothing between tokens) or the pretty form (two spaces per level, "[]" and
// "{}" for empty containers, no final line break).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmera::json::detail {

// Joins texts into one string. (Also sidesteps a false -Wrestrict of GCC 12 at -O3 on
// `"literal" + std::string`, which would break optimised builds with -Werror.)
template <class... Parts> std::string concat(const Parts&... parts) {
  std::string out;
  out.reserve((std::string_view(parts).size() + ...));
  (out.append(std::string_view(parts)), ...);
  return out;
}

// Shortest digits that read back as the same value, positional for decimal exponents -5..15
// (32-bit: -6..12), else "1e-6" / "1.5e+16"; integral values end ".0"; non-finite -> null.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
// A quoted string with the escapes of the format; other bytes unchanged.
void append_quoted(std::string& out, std::string_view text);

// How a found value is named in "invalid type" / "invalid value" texts.
std::string describe_string(std::string_view text); // string "..."
std::string describe_float(double value);           // floating point `1.5`
std::string describe_value(const nlohmann::json& value);

class Writer {
public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  std::string take() { return std::move(out_); }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  void null() { out_ += "null"; }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  template <class I> void integer(I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  void f64(double v) { append_f64(out_, v); }
  void f32(float v) { append_f32(out_, v); }
  void string(std::string_view v) { append_quoted(out_, v); }

  void begin_array() {
    out_ += '[';
    ++depth_;
  }
  void array_value(bool first) {
    if (pretty_) {
      out_ += first ? "\n" : ",\n";
      indent();
    } else if (!first) {
      out_ += ',';
    }
  }
  void end_array(bool empty) {
    --depth_;
    if (pretty_ && !empty) {
      out_ += '\n';
      indent();
    }
    out_ += ']';
  }
  void begin_object() {
    out_ += '{';
    ++depth_;
  }
  void object_key(std::string_view key, bool first) {
    if (pretty_) {
      out_ += first ? "\n" : ",\n";
      indent();
    } else if (!first) {
      out_ += ',';
    }
    append_quoted(out_, key);
    out_ += pretty_ ? ": " : ":";
  }
  void end_object(bool empty) {
    --depth_;
    if (pretty_ && !empty) {
      out_ += '\n';
      indent();
    }
    out_ += '}';
  }

  void value(const nlohmann::json& v);

private:
  void indent() { out_.append(static_cast<std::size_t>(depth_) * 2, ' '); }

  std::string out_;
  bool pretty_;
  int depth_ = 0;
};

} // namespace tesmera::json::detail
