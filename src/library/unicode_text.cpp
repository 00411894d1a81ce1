/*
 * Wraps ICU for two locale-independent rules: full lower-casing through a root-locale case map,
 * and trimming of White_Space code points at both ends by stepping through the UTF-8 one code
 * point at a time. When the case map cannot be opened or the conversion fails, the input is
 * returned unchanged instead of an error.
 */
#include "library/unicode_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace zelvo::library {
namespace {

// Lets unique_ptr close the case map on every return path.
struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

}  // namespace

std::string unicode_lower(std::string_view utf8) {
  // Empty text returns before any ICU object is made.
  if (utf8.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale id is the root locale: no Turkish or Lithuanian special cases.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return std::string(utf8);

  // Lower-casing can lengthen a text (İ becomes i + U+0307), so size it by a first try.
  std::string out(utf8.size() + 8, '\0');
  const auto len = static_cast<int32_t>(utf8.size());
  int32_t needed = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                        utf8.data(), len, &status);
  // The second call gets a buffer of exactly the reported size.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(needed), '\0');
    needed = ucasemap_utf8ToLower(map.get(), out.data(), needed, utf8.data(), len, &status);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(utf8);
  // Drops the unused slack left by the first try.
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

std::string_view trim_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence yields a negative c and stops the scan, so invalid bytes are kept as
    // if they were not space.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Passing begin as the start bound keeps the backward scan from re-entering the part already
    // trimmed at the front.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  // For text that is all space, begin reaches length, end stops at begin, and the result is empty.
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace zelvo::library
