// The per-frame work of the transform stages, done in bulk: windowing, bin magnitudes and the
// positive spectral rise. Each value is the same bits the plain scalar expression gives (no
// operation is fused or reordered, sums keep their index order); the common case just runs
// several lanes at a time.
#pragma once

#include <complex>
#include <cstddef>

namespace zelvo::analysis {

// out[i] = double(samples[i]) * window[i].
void apply_window(const float* samples, const double* window, std::size_t count, double* out);

// out[k] = std::hypot(real, imaginary) of bins[k]: glibc's compensated algorithm replayed
// with the same operations, the library itself for the bins it scales or short-cuts.
void hypot_magnitudes(const std::complex<double>* bins, std::size_t count, double* out);

// out[k] = std::sqrt(std::hypot(real, imaginary)) of bins[k].
void root_hypot_magnitudes(const std::complex<double>* bins, std::size_t count, double* out);

// The builds the two functions above choose between, for the tests to check each one: two
// lanes (every x86-64 processor) and four lanes (only where avx_available() is true).
void hypot_magnitudes_sse2(const std::complex<double>* bins, std::size_t count, double* out);
void hypot_magnitudes_avx(const std::complex<double>* bins, std::size_t count, double* out);
bool avx_available();

// The sum, in index order from zero, of the positive rises current[i] - previous[i] (a rise
// that is not a number counts as none); previous then takes the current values.
double positive_rise_sum(const double* current, double* previous, std::size_t count);

}  // namespace zelvo::analysis
