// Diagnostic lines of the analysis: where they go, and how numbers are written in them.
// Every line is handed over whole, so concurrent analyses interleave only line by line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvo::analysis {

// Standard output by default; a sink made with a vector collects the lines instead (tests and
// benchmarks), without the line feed.
class LineSink {
 public:
  LineSink() = default;
  explicit LineSink(std::vector<std::string>* collect) : collect_(collect) {}

  void write(std::string line) const;

 private:
  std::vector<std::string>* collect_ = nullptr;
};

// Fixed-point text with `decimals` digits, rounded from the exact double, ties to even. A
// result that reads as zero carries no minus sign ("0.000", never "-0.000").
std::string fixed(double v, int decimals);

// Shortest text that reads back as the same double, ".0" appended to whole numbers.
std::string shortest(double v);

// Decimal text of a count or index.
std::string count_text(unsigned long long v);

}  // namespace zelvo::analysis
