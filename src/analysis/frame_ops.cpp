/*
 * Bulk frame operations, two lanes at a time where SSE2 is available at compile time and plain
 * scalar loops where it is not. Windowing and rise sums use SSE2 intrinsics directly; magnitudes
 * go through the bulk_hypot template with the Sse2 operation set, or, in builds with
 * ZELVO_FRAME_OPS_AVX, through the four-lane build when avx_available() is true at run time.
 */
#include "analysis/frame_ops.hpp"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

#include "analysis/frame_ops_kernel.hpp"
#endif

namespace zelvo::analysis {

#if defined(__SSE2__) && defined(ZELVO_FRAME_OPS_AVX)
// From frame_ops_avx.cpp.
void root_hypot_magnitudes_avx(const std::complex<double>* bins, std::size_t count, double* out);

// Asked once, on the first call; the static keeps the answer.
bool avx_available() {
  static const bool available = __builtin_cpu_supports("avx");
  return available;
}
#else
bool avx_available() { return false; }
// Without the AVX build this entry point still exists for the tests and gives the two-lane
// results.
void hypot_magnitudes_avx(const std::complex<double>* bins, std::size_t count, double* out) {
  hypot_magnitudes_sse2(bins, count, out);
}
#endif

#if defined(__SSE2__)
namespace {

// The operation set bulk_hypot is written against; Avx in frame_ops_avx.cpp has the same members
// at four lanes.
struct Sse2 {
  using T = __m128d;
  static constexpr int width = 2;
  static T set1(double v) { return _mm_set1_pd(v); }
  static T load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, T v) { _mm_storeu_pd(p, v); }
  // Two interleaved (re, im) pairs into a vector of reals and one of imaginaries.
  static void load_complex(const double* p, T& re, T& im) {
    const T first = _mm_loadu_pd(p);
    const T second = _mm_loadu_pd(p + 2);
    re = _mm_unpacklo_pd(first, second);
    im = _mm_unpackhi_pd(first, second);
  }
  static T add(T a, T b) { return _mm_add_pd(a, b); }
  static T sub(T a, T b) { return _mm_sub_pd(a, b); }
  static T mul(T a, T b) { return _mm_mul_pd(a, b); }
  static T div(T a, T b) { return _mm_div_pd(a, b); }
  static T sqrt(T a) { return _mm_sqrt_pd(a); }
  static T max(T a, T b) { return _mm_max_pd(a, b); }
  static T min(T a, T b) { return _mm_min_pd(a, b); }
  static T abs(T a) {
    return _mm_and_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)));
  }
  // A comparison leaves all ones in lanes where it holds and zeros where it fails, NaN operands
  // included, ready for select and mask.
  static T le(T a, T b) { return _mm_cmple_pd(a, b); }
  static T ge(T a, T b) { return _mm_cmpge_pd(a, b); }
  static T gt(T a, T b) { return _mm_cmpgt_pd(a, b); }
  static T ordered(T a, T b) { return _mm_cmpord_pd(a, b); }
  static T both(T a, T b) { return _mm_and_pd(a, b); }
  static T select(T mask, T a, T b) {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
  }
  // Sign bit of each lane packed into an int, lane 0 in bit 0.
  static int mask(T a) { return _mm_movemask_pd(a); }
};

}  // namespace

void hypot_magnitudes_sse2(const std::complex<double>* bins, std::size_t count, double* out) {
  // The false argument asks for plain magnitudes; root_hypot_magnitudes passes true for their
  // square roots.
  bulk_hypot<Sse2, false>(bins, count, out);
}

void hypot_magnitudes(const std::complex<double>* bins, std::size_t count, double* out) {
#if defined(ZELVO_FRAME_OPS_AVX)
  if (avx_available()) return hypot_magnitudes_avx(bins, count, out);
#endif
  bulk_hypot<Sse2, false>(bins, count, out);
}

void root_hypot_magnitudes(const std::complex<double>* bins, std::size_t count, double* out) {
#if defined(ZELVO_FRAME_OPS_AVX)
  if (avx_available()) return root_hypot_magnitudes_avx(bins, count, out);
#endif
  bulk_hypot<Sse2, true>(bins, count, out);
}

void apply_window(const float* samples, const double* window, std::size_t count, double* out) {
  std::size_t i = 0;
  // For count = 5 this loop covers indices 0 to 3 and the tail loop does index 4. Widening a float
  // to double is exact, so each product is one rounding, as in the scalar expression.
  for (; i + 2 <= count; i += 2) {
    // Two floats as one 8-byte load; frames start at any sample, so the load is unaligned.
    double bytes;
    std::memcpy(&bytes, samples + i, sizeof bytes);
    // The eight bytes sit in the low lane; read as floats they are samples[i] and samples[i + 1].
    const __m128 pair = _mm_castpd_ps(_mm_set_sd(bytes));
    _mm_storeu_pd(out + i, _mm_mul_pd(_mm_cvtps_pd(pair), _mm_loadu_pd(window + i)));
  }
  for (; i < count; ++i) out[i] = static_cast<double>(samples[i]) * window[i];
}

double positive_rise_sum(const double* current, double* previous, std::size_t count) {
  const __m128d zero = _mm_setzero_pd();
  __m128d sum = zero;  // the running sum lives in the low lane; lanes are added in order
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d now = _mm_loadu_pd(current + i);
    // max(rise, 0) per lane gives the second operand, 0, for a NaN or a zero rise.
    const __m128d rise = _mm_max_pd(_mm_sub_pd(now, _mm_loadu_pd(previous + i)), zero);
    _mm_storeu_pd(previous + i, now);
    // Low lane then high lane keeps the scalar order i, i + 1, so the total rounds the same way.
    sum = _mm_add_sd(sum, rise);
    sum = _mm_add_sd(sum, _mm_unpackhi_pd(rise, rise));
  }
  // An odd count leaves the last element to the loop below, which goes on from the vector total.
  double total = _mm_cvtsd_f64(sum);
  for (; i < count; ++i) {
    const double rise = current[i] - previous[i];
    if (rise > 0.0) total += rise;
    previous[i] = current[i];
  }
  return total;
}

#else

void hypot_magnitudes(const std::complex<double>* bins, std::size_t count, double* out) {
  for (std::size_t k = 0; k < count; ++k) out[k] = std::hypot(bins[k].real(), bins[k].imag());
}

void hypot_magnitudes_sse2(const std::complex<double>* bins, std::size_t count, double* out) {
  hypot_magnitudes(bins, count, out);
}

void root_hypot_magnitudes(const std::complex<double>* bins, std::size_t count, double* out) {
  for (std::size_t k = 0; k < count; ++k) {
    out[k] = std::sqrt(std::hypot(bins[k].real(), bins[k].imag()));
  }
}

void apply_window(const float* samples, const double* window, std::size_t count, double* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<double>(samples[i]) * window[i];
}

double positive_rise_sum(const double* current, double* previous, std::size_t count) {
  double total = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double rise = current[i] - previous[i];
    // A NaN rise fails this test and is left out, like the vector build's max with zero.
    if (rise > 0.0) total += rise;
    previous[i] = current[i];
  }
  return total;
}

#endif

}  // namespace zelvo::analysis
