/*
 * Decodes UTF-8 one sequence at a time with sequence_length, which checks the lead byte and the
 * allowed range of the second byte. Validation stops at the first failure; the lossy copy writes
 * U+FFFD for each ill-formed subpart and carries on.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zelvo::base {
namespace {

// Length of the valid sequence starting at i (1..4), or 0 with `bad_len` set to the length of
// the maximal ill-formed subpart (0 when the text ends inside a possible sequence).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad_len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t need;
  // Range of the first continuation byte: E0 and F0 raise the low end to bar overlong forms, ED
  // lowers the high end to bar surrogates, F4 keeps code points at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad_len = 1;
    return 0;
  }
  for (std::size_t k = 1; k < need; ++k) {
    if (i + k >= s.size()) {
      bad_len = 0;
      return 0;
    }
    const unsigned char t = b(i + k);
    const bool ok = k == 1 ? (t >= lo && t <= hi) : (t >= 0x80 && t <= 0xBF);
    if (!ok) {
      // The lead and the good continuation bytes before the bad one form the subpart; E2 82 41
      // gives bad_len 2.
      bad_len = k;
      return 0;
    }
  }
  return need;
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII runs, eight bytes at a time.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      // Eight clear high bits means eight ASCII bytes.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      return Utf8Error{i, bad == 0 ? std::nullopt : std::optional<std::size_t>(bad)};
    }
    i += n;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // A text cut off inside a sequence gets a single U+FFFD for all its remaining bytes.
      i += bad == 0 ? bytes.size() - i : bad;
    }
  }
  return out;
}

}  // namespace zelvo::base
