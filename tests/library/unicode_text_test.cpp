#include "library/unicode_text.hpp"

#include <gtest/gtest.h>

using namespace zelvo::library;

namespace {

TEST(UnicodeText, TrimsWhiteSpaceByTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  // No-break space, next line, ideographic space and line separator are White_Space;
  // the zero-width space is not.
  EXPECT_EQ(trim_white_space("\u00A0\u0085x\u3000\u2028"), "x");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");
  EXPECT_EQ(trim_white_space(" \u00A0 "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
