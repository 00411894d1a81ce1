// Numeric rules shared by every stage of the analysis: NaN-tolerant max/min, clamp, the
// saturating double-to-index conversion, rounding halves away from zero, a NaN-safe ascending
// order and the sums of a lagged autocorrelation.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace zelvo::analysis {

// max with fmax's NaN rule (a NaN operand yields the other one); on equal operands the second
// wins, so max_of(-0.0, 0.0) is +0 and a negative zero never survives a clamp at 0.
inline double max_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

// min with fmin's NaN rule; on equal operands the second wins.
inline double min_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

// max(v, lo) first, then min(., hi).
inline double clamp_to(double v, double lo, double hi) { return min_of(max_of(v, lo), hi); }

// Truncates toward zero and saturates: negative values and NaN give 0, values beyond the
// index range give the largest index.
inline std::size_t to_index(double v) {
  static_assert(sizeof(std::size_t) == 8);
  if (!(v > 0.0)) return 0;
  constexpr double limit = 18446744073709551616.0;  // 2^64
  if (v >= limit) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
inline double round_half_away(double v) { return std::round(v); }

// Ascending order that stays a strict weak order should a NaN appear (NaNs go last). A
// function object, so that sorts can inline it.
struct AscendingNanLast {
  bool operator()(double a, double b) const {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  }
};
inline constexpr AscendingNanLast ascending_nan_last{};

// The sums over the pairs (x[i], x[i + lag]), i from 0 up, in index order: the products of
// the pairs and the energies of the earlier and of the later side. Each stage normalises them
// in its own way.
struct LagSums {
  double cross = 0.0;
  double early = 0.0;
  double late = 0.0;
};

inline LagSums lag_sums(std::span<const double> x, std::size_t lag) {
  LagSums s;
  for (std::size_t i = 0; i + lag < x.size(); ++i) {
    s.cross += x[i] * x[i + lag];
    s.early += x[i] * x[i];
    s.late += x[i + lag] * x[i + lag];
  }
  return s;
}

}  // namespace zelvo::analysis
