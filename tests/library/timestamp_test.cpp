/*
 * Checks that timestamp_text writes times in RFC 3339 with a numeric +00:00 offset. Fraction
 * digits appear only when needed, in groups of three, with zeros kept inside a group: 120 ms gives
 * .120, 5 µs gives .000005, and 999999990 ns keeps all nine digits.
 */
#include "library/timestamp.hpp"

#include <gtest/gtest.h>

using namespace zelvo::library;

namespace {

TEST(Timestamps, Rfc3339WithNumericZeroOffsetAndNeededFractionDigits) {
  using namespace std::chrono;
  const sys_days day = 2026y / December / 14d;
  const auto base = time_point_cast<system_clock::duration>(day + 6h + 5min + 9s);
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {base, "2026-12-14T06:05:09+00:00"},
      {base + milliseconds(120), "2026-12-14T06:05:09.120+00:00"},
      {base + microseconds(123456), "2026-12-14T06:05:09.123456+00:00"},
      {base + microseconds(5), "2026-12-14T06:05:09.000005+00:00"},
      {base + nanoseconds(1), "2026-12-14T06:05:09.000000001+00:00"},
      {base + nanoseconds(999999990), "2026-12-14T06:05:09.999999990+00:00"},
  };
  for (const auto& [t, text] : cases) EXPECT_EQ(timestamp_text(t), text);
  const std::string now = now_timestamp();
  // The clock's value varies from run to run, so only the six-character offset at the end is
  // checked.
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
}

}  // namespace
