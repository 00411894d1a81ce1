// The bulk frame operations must give the same bits as the scalar expressions they replace:
// std::hypot bin by bin over every range of inputs (including the ones the library scales or
// short-cuts), the window product and the square root.
#include "analysis/frame_ops.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zelvo::analysis {
namespace {

// Every bulk magnitude routine runs over the same bins. A bin counts as a mismatch when its result
// bits differ from std::hypot, or from the square root of std::hypot for the root routine. Two
// NaNs match whatever their payload.
TEST(HypotMagnitudes, SameBitsAsTheLibrary) {
  // A fixed seed makes every run build the same bins, so a failure repeats.
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<std::complex<double>> bins;
  // Exponents -1070, -1067, ..., 1018 give 697 steps of 300 bins, that is 209,100 random bins.
  // These reach subnormal results and the ranges near overflow where hypot has to scale.
  for (int exponent = -1070; exponent <= 1020; exponent += 3) {
    for (int i = 0; i < 300; ++i) {
      // rng() % 140 lies in 0..139, so the imaginary exponent is offset by -70..69 from the real
      // one. This mixes equal magnitudes with magnitudes far apart.
      const int spread = static_cast<int>(rng() % 140) - 70;
      bins.emplace_back(std::ldexp(unit(rng), exponent), std::ldexp(unit(rng), exponent + spread));
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // These are hand-picked edge cases: both signed zeros, the exact 3-4-5 triangle, a tiny ratio
  // and the smallest subnormal. There are also infinities (hypot gives +inf even beside NaN), NaN,
  // a pair whose squares overflow and a large power of two.
  for (const auto& [re, im] : std::vector<std::pair<double, double>>{{0.0, 0.0},
                                                                     {-0.0, 0.0},
                                                                     {3.0, 4.0},
                                                                     {1.0, 0x1p-60},
                                                                     {1.0, 1.0},
                                                                     {5e-324, 0.0},
                                                                     {inf, 1.0},
                                                                     {1.0, -inf},
                                                                     {nan, 1.0},
                                                                     {nan, inf},
                                                                     {1e308, 1e308},
                                                                     {0x1p511, 1.0}}) {
    bins.emplace_back(re, im);
  }
  // A count that is not a multiple of the lane count: the last bins take the single-bin path.
  bins.emplace_back(0.75, -1.25);

  using Build = void (*)(const std::complex<double>*, std::size_t, double*);
  // The two-lane, dispatched and square-root routines run on every machine.
  std::vector<std::pair<const char*, Build>> builds = {{"two lanes", hypot_magnitudes_sse2},
                                                       {"chosen", hypot_magnitudes},
                                                       {"root", root_hypot_magnitudes}};
  // The four-lane routine is added only when avx_available reports support.
  if (avx_available()) builds.emplace_back("four lanes", hypot_magnitudes_avx);
  for (const auto& [name, build] : builds) {
    const bool root = std::string(name) == "root";
    std::vector<double> out(bins.size());
    build(bins.data(), bins.size(), out.data());
    std::size_t differing = 0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
      double expected = std::hypot(bins[k].real(), bins[k].imag());
      if (root) expected = std::sqrt(expected);
      // Comparing bit patterns also separates +0 from -0, which == treats as equal.
      if (std::bit_cast<std::uint64_t>(out[k]) != std::bit_cast<std::uint64_t>(expected) &&
          !(std::isnan(out[k]) && std::isnan(expected))) {
        // Only the first five mismatches are printed, but the count checked below covers all of
        // them.
        if (++differing <= 5) {
          ADD_FAILURE() << name << std::hexfloat << bins[k] << ": " << out[k] << " vs " << expected;
        }
      }
    }
    EXPECT_EQ(differing, 0u) << name << ", of " << bins.size();
  }
}

// An odd count of 2049 also exercises the tail after the lanes. Each product must equal the float
// sample widened to double times the window value exactly.
TEST(FrameOps, WindowMatchesScalarCode) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<float> samples(2049);
  std::vector<double> window(2049);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<float>(unit(rng) * 2.0 - 1.0);
    window[i] = unit(rng);
  }
  std::vector<double> windowed(samples.size());
  apply_window(samples.data(), window.data(), samples.size(), windowed.data());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(windowed[i], static_cast<double>(samples[i]) * window[i]) << i;
  }
}

// positive_rise_sum must add only the positive differences now - before, in index order, and leave
// now copied into previous.
TEST(FrameOps, PositiveRiseSumInIndexOrder) {
  // Large and small rises mixed, so that any other order of the additions rounds differently.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> now(1023);
  std::vector<double> before(1023);
  for (std::size_t i = 0; i < now.size(); ++i) {
    // Exponents -30..29 spread the rises over many binades.
    now[i] = std::ldexp(unit(rng), static_cast<int>(rng() % 60) - 30);
    before[i] = std::ldexp(unit(rng), static_cast<int>(rng() % 60) - 30);
  }
  // The NaN makes that difference NaN, and NaN > 0 is false. So the expected sum skips it, while
  // the copy into previous still carries it.
  now[5] = std::numeric_limits<double>::quiet_NaN();
  double expected = 0.0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] - before[i] > 0.0) expected += now[i] - before[i];
  }
  // This is a copy because the call overwrites the array it is given.
  std::vector<double> previous = before;
  EXPECT_EQ(positive_rise_sum(now.data(), previous.data(), now.size()), expected);
  for (std::size_t i = 0; i < now.size(); ++i) {
    // Index 5 is checked separately below because NaN never compares equal.
    if (i != 5) {
      ASSERT_EQ(previous[i], now[i]);
    }
  }
  EXPECT_TRUE(std::isnan(previous[5]));
}

}  // namespace
}  // namespace zelvo::analysis
