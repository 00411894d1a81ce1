// How numbers are written in the diagnostic lines.
#include "analysis/diagnostics.hpp"

#include <gtest/gtest.h>

namespace zelvo::analysis {
namespace {

// Rounds the exact binary value half to even: 0.125 → 0.12 and 0.375 → 0.38. A negative value that
// rounds to zero prints without a minus sign.
TEST(Diagnostics, FixedDecimalsRoundTheExactValueTiesToEven) {
  struct Case {
    double v;
    int decimals;
    const char* text;
  };
  for (const Case& c : {Case{0.125, 2, "0.12"}, Case{0.375, 2, "0.38"},
                        Case{2.675, 2, "2.67"},  // just below 2.675 in binary
                        Case{-0.0, 3, "0.000"}, Case{-0.0001, 3, "0.000"}, Case{-1.5, 2, "-1.50"},
                        Case{0.96402758007581690, 4, "0.9640"},
                        Case{127.65957446808511, 2, "127.66"}, Case{100.0, 2, "100.00"}}) {
    EXPECT_EQ(fixed(c.v, c.decimals), c.text) << c.v;
  }
}

TEST(Diagnostics, ShortestRoundTrip) {
  // Gives the fewest digits that read back to the same double and always keeps a decimal point, as
  // in "120.0". count_text covers the full unsigned 64-bit range.
  EXPECT_EQ(shortest(120.0), "120.0");
  EXPECT_EQ(shortest(12000.0 / 94), "127.65957446808511");
  EXPECT_EQ(shortest(12027.272727272728 / 94), "127.94970986460349");
  EXPECT_EQ(shortest(0.1), "0.1");
  EXPECT_EQ(count_text(0), "0");
  EXPECT_EQ(count_text(18446744073709551615ull), "18446744073709551615");
}

TEST(Diagnostics, StandardOutputGetsWholeLines) {
  ::testing::internal::CaptureStdout();
  LineSink().write("ZELVO TEST: one");
  LineSink().write("ZELVO TEST: two");
  // Each write prints exactly one line ending in a newline, in call order.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ZELVO TEST: one\nZELVO TEST: two\n");
}

}  // namespace
}  // namespace zelvo::analysis
