/*
 * Small helpers: a Hann window and its FFT input, mean removal, a rectified first difference, a
 * one-pole low-pass coefficient and the gaps between positions.
 */
#include "analysis/signal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/numeric.hpp"

namespace zelvo::analysis {
namespace {

constexpr double kLowPassRc = 0.0008841941282883074;  // 1 / (2 pi 180 Hz)

}  // namespace

std::vector<double> hann_window(std::size_t n) {
  std::vector<double> w(n);
  const double divisor = static_cast<double>(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    // Both ends are 0 and the window is symmetric about (n - 1) / 2.
    w[i] = 0.5 - 0.5 * std::cos((static_cast<double>(i) * (2.0 * std::numbers::pi)) / divisor);
  }
  return w;
}

std::vector<std::complex<double>> windowed_fft_input(std::span<const float> samples,
                                                     std::span<const double> window) {
  const std::size_t n = std::min(samples.size(), window.size());
  std::vector<std::complex<double>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = {static_cast<double>(samples[i]) * window[i], 0.0};
  }
  return out;
}

std::vector<double> subtract_mean(std::span<const double> values, double mean) {
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] - mean;
  return out;
}

std::vector<double> rectified_difference(std::span<const double> values) {
  if (values.size() < 2) return {};
  std::vector<double> out(values.size() - 1);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    out[i] = max_of(values[i + 1] - values[i], 0.0);
  }
  return out;
}

double low_pass_180hz(std::uint32_t sample_rate) {
  const double dt = sample_rate != 0 ? 1.0 / static_cast<double>(sample_rate) : 0.0;
  // At 44.1 kHz dt is 2.268e-5 s and a is about 0.025. A rate of 0 makes dt, and so a, 0, and the
  // filter output stays at 0.
  return dt / (dt + kLowPassRc);
}

std::vector<double> position_intervals(std::span<const std::size_t> positions) {
  if (positions.size() < 2) return {};
  std::vector<double> out(positions.size() - 1);
  for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
    // The positions must ascend: the difference is unsigned, so a smaller later position would
    // wrap to a huge gap.
    out[i] = static_cast<double>(positions[i + 1] - positions[i]);
  }
  return out;
}

}  // namespace zelvo::analysis
