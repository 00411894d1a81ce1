/*
 * Runs validate_utf8 and lossy_utf8 over the same inputs. For the first bad sequence,
 * validate_utf8 reports its length and start index, or nothing when the text is valid. lossy_utf8
 * writes EF BF BD in place of bad bytes. A sequence cut off at the end is "incomplete", while one
 * cut short by a following byte is "invalid".
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace zelvo::base;

namespace {

TEST(Utf8, ErrorPositionsAndLossyReplacement) {
  struct Case {
    std::string bytes;
    std::string message;  // empty: valid
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", "", "plain"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xB5", "", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
      {"a\xFF"
       "b",
       "invalid utf-8 sequence of 1 bytes from index 1",
       "a\xEF\xBF\xBD"
       "b"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2", "ab\xEF\xBF\xBD"},
      {"\xE2\x82"
       "x",
       "invalid utf-8 sequence of 2 bytes from index 0",
       "\xEF\xBF\xBD"
       "x"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // Prints the input bytes with any failure, so the failing case can be identified.
    SCOPED_TRACE(c.bytes);
    const auto err = validate_utf8(c.bytes);
    // Valid input has no error, so it is compared against the empty message.
    EXPECT_EQ(err ? err->message() : "", c.message);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
}

}  // namespace
