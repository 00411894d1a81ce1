/*
 * Formats an instant as UTC calendar date and time of day, then appends the fewest fraction digits
 * (none, 3, 6 or 9) that still show its nanoseconds exactly.
 */
#include "library/timestamp.hpp"

#include <cstdio>

namespace zelvo::library {

std::string timestamp_text(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto tp = time_point_cast<nanoseconds>(t);
  // Flooring to days keeps the time of day non-negative even for instants before 1970.
  const auto day = floor<days>(tp);
  const year_month_day ymd(day);
  const hh_mm_ss<nanoseconds> hms(tp - day);
  const long long nanos = hms.subseconds().count();

  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                    static_cast<int>(hms.seconds().count()));
  if (nanos != 0) {
    // For 12:00:01.5, nanos is 500000000, a whole number of milliseconds, giving ".500"; for
    // 123000 nanoseconds it gives ".000123".
    if (nanos % 1'000'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%03lld", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", nanos / 1'000);
    } else {
      n += std::snprintf(buf + n, sizeof buf - n, ".%09lld", nanos);
    }
  }
  // The offset is fixed because system_clock counts UTC time.
  std::snprintf(buf + n, sizeof buf - n, "+00:00");
  return buf;
}

std::string now_timestamp() { return timestamp_text(std::chrono::system_clock::now()); }

}  // namespace zelvo::library
