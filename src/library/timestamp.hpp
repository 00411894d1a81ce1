// The UTC timestamp text stored in the library's time columns: RFC 3339 with "+00:00" and
// 0, 3, 6 or 9 fraction digits, as many as show the instant exactly.
#pragma once

#include <chrono>
#include <string>

namespace zelvo::library {

std::string timestamp_text(std::chrono::system_clock::time_point t);
std::string now_timestamp();

}  // namespace zelvo::library
