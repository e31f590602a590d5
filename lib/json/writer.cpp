/*
 * Turns JSON values into text in two forms: fragments of JSON output and short descriptions of a
 * value. The append functions add to the end of the caller's string and leave what is already
 * there, while the describe functions build a new one. Writer::value walks a value recursively and
 * turns it into a sequence of calls on the writer's other methods, depth first. Descriptions of
 * floats go through append_f64, so they show a number in the same layout as that function gives.
 */
#include "json/detail/writer.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

namespace tesmera::json::detail {
namespace {

// std::to_chars gives the shortest digits that read back as the same value; only their layout
// is ours: positional for decimal exponents lo..hi, scientific with an explicit sign outside.
template <class F> void append_float(std::string& out, F value, int lo, int hi) {
  // Infinity and NaN have no JSON number form.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* end = result.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  // The significant digits without their point: at most 9 for a float and 17 for a double. With
  // exp they give the value as d.ddd times ten to the power exp, so 1234.5 becomes "12345" and 3.
  char digits[32];
  int count = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.')
      digits[count++] = *p;
  }
  int exp = 0;
  if (p != end) {
    ++p; // 'e'
    const bool negative = *p == '-';
    // The sign is skipped by hand because from_chars does not accept a leading '+'.
    ++p; // sign
    std::from_chars(p, end, exp);
    if (negative)
      exp = -exp;
  }
  // Zero is handled after the sign has been written, so negative zero comes out as "-0.0".
  if (count == 1 && digits[0] == '0') {
    out += "0.0";
    return;
  }
  if (exp >= lo && exp <= hi) {
    if (exp >= 0) {
      // Number of digits before the point. 1500 has digits "15" and exp 3, so whole is 4: two
      // zeros are added, then ".0", giving "1500.0". 1234.5 splits after four digits instead.
      const int whole = exp + 1;
      if (count <= whole) {
        out.append(digits, static_cast<std::size_t>(count));
        out.append(static_cast<std::size_t>(whole - count), '0');
        out += ".0";
      } else {
        out.append(digits, static_cast<std::size_t>(whole));
        out += '.';
        out.append(digits + whole, static_cast<std::size_t>(count - whole));
      }
    } else {
      out += "0.";
      // 0.00012 has digits "12" and exp -4, so three zeros follow the point.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(count));
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(count - 1));
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exp));
}

constexpr char kHex[] = "0123456789abcdef";

// 0: written as is; otherwise the letter of a short escape, or 'u' for \u00XX.
constexpr auto kEscape = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c)
    table[c] = 'u';
  // These entries must come after the loop, which has already set the control characters among
  // them to 'u'.
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

} // namespace

// With these bounds 1e15 is written "1000000000000000.0" and 1e16 "1e+16"; 0.00001 stays
// positional and 0.000001 becomes "1e-6".
void append_f64(std::string& out, double value) {
  append_float(out, value, -5, 15);
}
// The value stays a float down to to_chars: widened to double, 0.1f would need many more digits to
// read back.
void append_f32(std::string& out, float value) {
  append_float(out, value, -6, 12);
}

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  // Start of the bytes not yet copied. Plain bytes are appended in one piece when an escape or the
  // end is reached.
  const char* run = p;
  for (; p != end; ++p) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed. Their
    // entries are 0, so UTF-8 sequences pass through unchanged.
    const char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0)
      continue;
    out.append(run, p);
    out += '\\';
    out += e;
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      out += "00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    run = p + 1;
  }
  out.append(run, p);
  out += '"';
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto code = [&out](unsigned cp) {
    char buf[16] = {'\\', 'u', '{'};
    const auto r = std::to_chars(buf + 3, buf + sizeof buf - 1, cp, 16);
    *r.ptr = '}';
    out.append(buf, r.ptr + 1);
  };
  for (; p != end; ++p) {
    const unsigned c = *p;
    switch (c) {
    case '"':
      out += "\\\"";
      continue;
    case '\\':
      out += "\\\\";
      continue;
    case '\0':
      out += "\\0";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\r':
      out += "\\r";
      continue;
    default:
      break;
    }
    if (c < 0x20 || c == 0x7F) {
      code(c);
    } else if (c == 0xC2 && p + 1 != end && p[1] >= 0x80 && p[1] <= 0x9F) {
      // After the lead byte 0xC2 the second byte equals the code point: C2 85 is U+0085. The extra
      // step keeps it from being handled again.
      code(p[1]); // C1 control characters U+0080..U+009F
      ++p;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string describe_float(double value) {
  std::string out = "floating point `";
  append_f64(out, value);
  out += '`';
  return out;
}

// An estimate, not an upper bound, since escapes can lengthen strings. For {"a":[1,2]} the array
// counts 2 + 25 + 25 = 52, and the object 2 + 1 + 4 + 52 = 59.
std::size_t text_size_hint(const nlohmann::json& v) {
  if (v.is_string())
    return v.get_ref<const std::string&>().size() + 2;
  std::size_t n = 2;
  if (v.is_object()) {
    for (const auto& [key, element] : v.items())
      n += key.size() + 4 + text_size_hint(element);
    return n;
  }
  if (v.is_array()) {
    for (const auto& element : v)
      n += 1 + text_size_hint(element);
    return n;
  }
  return 24;
}

std::string describe_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
  case Type::boolean:
    return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case Type::number_integer:
    return concat("integer `", std::to_string(value.get<std::int64_t>()), "`");
  // Kept apart from the signed case because values above the int64_t maximum fit only here.
  case Type::number_unsigned:
    return concat("integer `", std::to_string(value.get<std::uint64_t>()), "`");
  case Type::number_float:
    return describe_float(value.get<double>());
  case Type::string:
    return describe_string(value.get_ref<const std::string&>());
  case Type::array:
    return "sequence";
  case Type::object:
    return "map";
  case Type::binary:
    return "byte array";
  case Type::null:
  case Type::discarded:
    break;
  }
  return "null";
}

// Recursion goes as deep as the value is nested, so stack use grows with it.
void Writer::value(const nlohmann::json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
  case Type::null:
  case Type::discarded:
    null();
    return;
  case Type::boolean:
    boolean(v.get<bool>());
    return;
  case Type::number_integer:
    integer(v.get<std::int64_t>());
    return;
  case Type::number_unsigned:
    integer(v.get<std::uint64_t>());
    return;
  case Type::number_float:
    f64(v.get<double>());
    return;
  case Type::string:
    string(v.get_ref<const std::string&>());
    return;
  case Type::array: {
    const auto& array = v.get_ref<const nlohmann::json::array_t&>();
    begin_array();
    bool first = true;
    for (const auto& element : array) {
      // Announces the element before its value is written; the flag is true for the first one
      // only.
      array_value(first);
      first = false;
      value(element);
    }
    end_array(array.empty());
    return;
  }
  case Type::object: {
    // std::map keeps the keys in ascending byte order.
    const auto& object = v.get_ref<const nlohmann::json::object_t&>();
    begin_object();
    bool first = true;
    for (const auto& [key, member] : object) {
      object_key(key, first);
      first = false;
      value(member);
    }
    end_object(object.empty());
    return;
  }
  case Type::binary: {
    const auto& bytes = v.get_binary();
    begin_array();
    bool first = true;
    for (const auto byte : bytes) {
      array_value(first);
      first = false;
      // A byte array is written as an array of numbers, each from 0 to 255.
      integer(static_cast<unsigned>(byte));
    }
    end_array(bytes.empty());
    return;
  }
  }
}

} // namespace tesmera::json::detail
