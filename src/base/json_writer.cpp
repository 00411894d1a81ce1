/*
 * Writes JSON text into one growing string. Each value call first runs separate(), which puts a
 * comma before the value unless it is the first in its container or follows a key. Container ends
 * set need_comma_ so the next sibling gets a comma. Doubles are laid out like JavaScript numbers
 * from to_chars' shortest scientific digits. Strings are escaped byte by byte, with non-ASCII text
 * checked as UTF-8 once and repaired when ill-formed.
 */
#include "base/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "base/utf8.hpp"

namespace zelvo::base {

JsonWriter& JsonWriter::begin_object() {
  separate();
  out_ += '{';
  // No comma before the first member, although separate() has just set the flag for this
  // container's siblings.
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t v) {
  separate();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  separate();
  if (!std::isfinite(v)) {
    out_ += "null";
  } else {
    append_double(out_, v);
  }
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view v) {
  separate();
  append_json_string(out_, v);
  return *this;
}

void append_double(std::string& out, double v) {
  char buf[32];
  // Infinities and NaN keep to_chars' own text (inf, nan); only number() turns them into null.
  if (!std::isfinite(v)) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
    return;
  }
  // The shortest round-trip digits, laid out the way JavaScript writes a number (the page reads
  // these answers): plain digits for 1e-6 <= |v| < 1e21, else "d.ddde+n" / "d.ddde-n". The
  // default to_chars choice (whichever is shorter) gives "1e+05" for 100000.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  // The sign goes out first, so the digit and exponent rules below work on the magnitude alone.
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // Digits d1..dk without the point; v = 0.d1..dk * 10^n.
  char digits[24];
  std::size_t k = 0;
  for (const char c : mantissa) {
    if (c != '.') digits[k++] = c;
  }
  int exponent = 0;
  // A '+' is stepped over because from_chars does not take one; a '-' is parsed with the number.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  const int n = exponent + 1;
  const auto nk = static_cast<int>(k);
  // Whole numbers: every digit before the point, padded with n-k zeros; 100000 is "1e+05", k=1,
  // n=6, giving "100000.0".
  if (nk <= n && n <= 21) {
    out.append(digits, k);
    out.append(static_cast<std::size_t>(n - nk), '0');
    out.append(".0", 2);
  } else if (0 < n && n <= 21) {
    out.append(digits, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits + n, k - static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out.append("0.", 2);
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, k);
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, k - 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const auto er = std::to_chars(buf, buf + sizeof buf, exponent < 0 ? -exponent : exponent);
    out.append(buf, er.ptr);
  }
}

std::string format_double(double v) {
  std::string s;
  append_double(s, v);
  return s;
}

namespace {

// Bytes that end a plain run: controls, the quote, the backslash, and non-ASCII (checked once).
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  return t;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Remembered so that, on bad UTF-8, everything this call appended can be dropped and written
  // again.
  const std::size_t start = out.size();
  bool checked_utf8 = false;
  out += '"';
  std::size_t run = 0;  // start of the pending stretch that needs no escape
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    // Plain bytes are not copied one at a time; they go out as one run when the next escape comes
    // or at the end.
    if (!kSpecial[c]) continue;
    if (c >= 0x80) {
      // Every byte before i is ASCII, so checking v from i once covers the whole text and later
      // high bytes need no check.
      if (!checked_utf8 && !is_valid_utf8(v.substr(i))) {
        // Texts from the operating system may carry stray bytes: write the repaired text.
        out.resize(start);
        // lossy_utf8 yields valid UTF-8, so this nested call never takes this branch again.
        append_json_string(out, lossy_utf8(v));
        return;
      }
      checked_utf8 = true;
      continue;
    }
    out.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  // The plain bytes after the last escape, or the whole text when none was needed.
  out.append(v.data() + run, v.size() - run);
  out += '"';
}

std::string json_string(std::string_view v) {
  std::string s;
  append_json_string(s, v);
  return s;
}

}  // namespace zelvo::base
