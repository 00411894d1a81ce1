#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace zelvo::base;

namespace {

// Plain digits from 1e-6 up to (not including) 1e21, whole numbers with ".0"; outside that
// range the exponent form the page's JavaScript writes itself: no padding, no "+" dropped.
TEST(JsonNumbers, ShortestRoundTripWithFractionOnWholeNumbers) {
  const std::pair<double, const char*> cases[] = {
      {128.0, "128.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {-42.0, "-42.0"},
      {100000.0, "100000.0"},
      {1200000.0, "1200000.0"},
      {0.0005, "0.0005"},
      {-0.00012, "-0.00012"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-2.5e-7, "-2.5e-7"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e20, "100000000000000000000.0"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {999999999999999900000.0, "999999999999999900000.0"},
      {1e21, "1e+21"},
      {-1.25e22, "-1.25e+22"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(format_double(v), text);
    EXPECT_EQ(std::strtod(format_double(v).c_str(), nullptr), v);
  }
  JsonWriter w;
  w.begin_array()
      .number(std::numeric_limits<double>::infinity())
      .number(-std::numeric_limits<double>::infinity())
      .number(std::nan(""))
      .number(std::optional<double>())
      .integer(-9223372036854775807 - 1)
      .boolean(false)
      .end_array();
  EXPECT_EQ(w.text(), "[null,null,null,null,-9223372036854775808,false]");
}

TEST(JsonStrings, OnlyQuoteBackslashAndControlsAreEscaped) {
  EXPECT_EQ(json_string("\"\\/\b\t\n\f\r\x01\x1f\x7f \xC3\xA4"),
            "\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xC3\xA4\"");
  // A byte that is not UTF-8 (from an OS text) is replaced, never passed on.
  EXPECT_EQ(json_string("a\xFF"), "\"a\xEF\xBF\xBD\"");
  JsonWriter w;
  w.begin_object()
      .key("k")
      .begin_array()
      .end_array()
      .key("o")
      .begin_object()
      .end_object()
      .end_object();
  EXPECT_EQ(w.text(), "{\"k\":[],\"o\":{}}");
}

}  // namespace
