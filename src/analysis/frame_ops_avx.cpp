// The four-lane build of the bulk hypot. This file alone is compiled for AVX; frame_ops.cpp
// calls into it only when the processor has AVX.
#include <immintrin.h>

#include <complex>
#include <cstddef>

#include "analysis/frame_ops_kernel.hpp"

namespace zelvo::analysis {
namespace {

struct Avx {
  using T = __m256d;
  static constexpr int width = 4;
  static T set1(double v) { return _mm256_set1_pd(v); }
  static T load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, T v) { _mm256_storeu_pd(p, v); }
  // Four interleaved (re, im) pairs into a vector of reals and one of imaginaries, in order.
  static void load_complex(const double* p, T& re, T& im) {
    const T a = _mm256_loadu_pd(p);                   // re0 im0 re1 im1
    const T b = _mm256_loadu_pd(p + 4);               // re2 im2 re3 im3
    const T lo = _mm256_permute2f128_pd(a, b, 0x20);  // re0 im0 re2 im2
    const T hi = _mm256_permute2f128_pd(a, b, 0x31);  // re1 im1 re3 im3
    re = _mm256_unpacklo_pd(lo, hi);
    im = _mm256_unpackhi_pd(lo, hi);
  }
  static T add(T a, T b) { return _mm256_add_pd(a, b); }
  static T sub(T a, T b) { return _mm256_sub_pd(a, b); }
  static T mul(T a, T b) { return _mm256_mul_pd(a, b); }
  static T div(T a, T b) { return _mm256_div_pd(a, b); }
  static T sqrt(T a) { return _mm256_sqrt_pd(a); }
  static T max(T a, T b) { return _mm256_max_pd(a, b); }
  static T min(T a, T b) { return _mm256_min_pd(a, b); }
  static T abs(T a) {
    return _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL)));
  }
  static T le(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
  static T ge(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static T gt(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static T ordered(T a, T b) { return _mm256_cmp_pd(a, b, _CMP_ORD_Q); }
  static T both(T a, T b) { return _mm256_and_pd(a, b); }
  static T select(T mask, T a, T b) {
    return _mm256_or_pd(_mm256_and_pd(mask, a), _mm256_andnot_pd(mask, b));
  }
  static int mask(T a) { return _mm256_movemask_pd(a); }
};

}  // namespace

void hypot_magnitudes_avx(const std::complex<double>* bins, std::size_t count, double* out) {
  bulk_hypot<Avx, false>(bins, count, out);
}

void root_hypot_magnitudes_avx(const std::complex<double>* bins, std::size_t count, double* out) {
  bulk_hypot<Avx, true>(bins, count, out);
}

}  // namespace zelvo::analysis
