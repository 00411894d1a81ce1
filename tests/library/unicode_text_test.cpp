#include "library/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace zelvo::library;

namespace {

TEST(UnicodeText, TrimsWhiteSpaceByTheUnicodeProperty) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\n", "a b"},
      // No-break space, next line, ideographic space and line separator are White_Space;
      // the zero-width space is not.
      {"\u00A0\u0085x\u3000\u2028", "x"},
      {"\u200Bx", "\u200Bx"},
      {" \u00A0 ", ""},
      {"", ""},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(trim_white_space(in), expected);
  }
}

}  // namespace
