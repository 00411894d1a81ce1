// Small signal helpers shared by the tempo stage, the level measures and the classifier
// features. Those that return a vector return a new one and leave their input untouched.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zelvo::analysis {

// Symmetric Hann window of length n (n >= 2): 0.5 - 0.5 cos((i * 2pi) / (n - 1)).
std::vector<double> hann_window(std::size_t n);

// (sample * window, 0) for as many values as the shorter input holds.
std::vector<std::complex<double>> windowed_fft_input(std::span<const float> samples,
                                                     std::span<const double> window);

std::vector<double> subtract_mean(std::span<const double> values, double mean);

// max(v[i + 1] - v[i], 0), a difference that is not a number giving 0; empty below 2 values.
std::vector<double> rectified_difference(std::span<const double> values);

// Coefficient a of the one-pole 180 Hz low-pass y += a (x - y) at a sample rate: dt / (dt + RC),
// RC = 1 / (2 pi 180 Hz); 0 for a rate of 0.
double low_pass_180hz(std::uint32_t sample_rate);

// Gaps between ascending positions, as doubles; empty below 2 positions.
std::vector<double> position_intervals(std::span<const std::size_t> positions);

}  // namespace zelvo::analysis
