// The bulk hypot, written once over a vector type: frame_ops.cpp instantiates it for SSE2 and
// frame_ops_avx.cpp, compiled for AVX, for four lanes. Internal to those two files; everything
// here has internal linkage so that no AVX code can stand in for the SSE2 build of a function.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>

namespace zelvo::analysis {
namespace {

// Outside this range glibc scales its inputs or takes a shortcut; such bins go to std::hypot.
constexpr double kHypotLarge = 0x1p+511;
constexpr double kHypotTiny = 0x1p-459;
constexpr double kHypotEps = 0x1p-54;

// sqrt(ax^2 + ay^2) (ax >= ay) with glibc's one correction for the rounding of the squares,
// V::width bins at once. Both correction forms are computed and the right one selected per
// lane; every operation rounds exactly as the library's scalar code does. `special` gets a bit
// per lane that needs the library instead.
template <class V>
[[gnu::always_inline]] inline typename V::T corrected_hypot(typename V::T re, typename V::T im,
                                                            int& special) {
  using T = typename V::T;
  const T two = V::set1(2.0);
  const T x = V::abs(re);
  const T y = V::abs(im);
  const T ax = V::max(x, y);
  const T ay = V::min(x, y);
  T h = V::sqrt(V::add(V::mul(ax, ax), V::mul(ay, ay)));

  const T near_delta = V::sub(h, ay);
  const T near_t1 = V::mul(ax, V::sub(V::mul(two, near_delta), ax));
  const T near_t2 = V::mul(V::sub(near_delta, V::mul(two, V::sub(ax, ay))), near_delta);
  const T far_delta = V::sub(h, ax);
  const T far_t1 = V::mul(V::mul(two, far_delta), V::sub(ax, V::mul(two, ay)));
  const T far_t2 =
      V::add(V::mul(V::sub(V::mul(V::set1(4.0), far_delta), ay), ay), V::mul(far_delta, far_delta));
  const T near = V::le(h, V::mul(two, ay));
  const T t1 = V::select(near, near_t1, far_t1);
  const T t2 = V::select(near, near_t2, far_t2);
  h = V::sub(h, V::div(V::add(t1, t2), V::mul(two, h)));

  // Infinities fail the range test; NaNs are caught before max and min could drop them.
  const T usual =
      V::both(V::both(V::ordered(x, y), V::le(ax, V::set1(kHypotLarge))),
              V::both(V::ge(ay, V::set1(kHypotTiny)), V::gt(ay, V::mul(ax, V::set1(kHypotEps)))));
  special = V::mask(usual) ^ ((1 << V::width) - 1);
  return h;
}

template <class V, bool kRoot>
void bulk_hypot(const std::complex<double>* bins, std::size_t count, double* out) {
  const double* v = reinterpret_cast<const double*>(bins);
  std::size_t k = 0;
  for (; k + V::width <= count; k += V::width) {
    typename V::T re;
    typename V::T im;
    V::load_complex(v + 2 * k, re, im);
    int special = 0;
    typename V::T h = corrected_hypot<V>(re, im, special);
    if (special != 0) {
      V::store(out + k, h);
      for (int lane = 0; lane < V::width; ++lane) {
        if (special & (1 << lane))
          out[k + lane] = std::hypot(v[2 * (k + lane)], v[2 * (k + lane) + 1]);
      }
      h = V::load(out + k);
    }
    V::store(out + k, kRoot ? V::sqrt(h) : h);
  }
  for (; k < count; ++k) {
    const double h = std::hypot(v[2 * k], v[2 * k + 1]);
    out[k] = kRoot ? std::sqrt(h) : h;
  }
}

}  // namespace
}  // namespace zelvo::analysis
