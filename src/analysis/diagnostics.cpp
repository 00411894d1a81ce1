/*
 * Writes diagnostic lines to stdout or a collecting vector, and formats doubles and counts as text
 * for them.
 */
#include "analysis/diagnostics.hpp"

#include <charconv>
#include <cstdio>

namespace zelvo::analysis {

void LineSink::write(std::string line) const {
  if (collect_ != nullptr) {
    collect_->push_back(std::move(line));
    return;
  }
  // Only the stdout path adds the line feed; the flush puts each line out at once.
  line += '\n';
  // One fwrite per line: stdio's stream lock keeps the line in one piece.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string fixed(double v, int decimals) {
  char buf[400];
  const int len = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string text(buf, len > 0 ? static_cast<std::size_t>(len) : 0);
  if (!text.empty() && text.front() == '-' &&
      text.find_first_not_of("0.", 1) == std::string::npos) {
    // Text of only zeros and points after the sign drops the sign: fixed(-0.0004, 3) gives
    // "-0.000", returned as "0.000".
    text.erase(0, 1);
  }
  return text;
}

std::string shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string text(buf, r.ptr);
  // Only digits and a sign mark a whole number: 2.0 gives "2" and becomes "2.0", while "1e+20" or
  // "inf" stay as they are.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::string count_text(unsigned long long v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace zelvo::analysis
