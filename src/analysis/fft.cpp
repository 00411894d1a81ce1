/*
 * Implements the FFTW real transform for both precisions: the Fftw traits map each precision to
 * FFTW's fftw_ or fftwf_ functions, and the plan is held as void* so the header needs no FFTW
 * types. Plans are made on the object's own buffers under planner_lock(), then run on those
 * buffers or on any Buffers of the same size.
 */
#include "analysis/fft.hpp"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace zelvo::analysis {
namespace {

// A function-local static is built on first use, whatever the order in which static objects
// elsewhere start.
std::mutex& planner_lock() {
  static std::mutex lock;
  return lock;
}

// FFTW's functions of each precision.
template <typename Real>
struct Fftw;

template <>
struct Fftw<double> {
  using Plan = fftw_plan;
  using Complex = fftw_complex;
  static double* alloc_real(std::size_t n) { return fftw_alloc_real(n); }
  static Complex* alloc_complex(std::size_t n) { return fftw_alloc_complex(n); }
  static void free(void* p) { fftw_free(p); }
  static Plan plan_r2c(int n, double* in, Complex* out, unsigned flags) {
    return fftw_plan_dft_r2c_1d(n, in, out, flags);
  }
  static void destroy(Plan p) { fftw_destroy_plan(p); }
  static void execute(Plan p) { fftw_execute(p); }
  static void execute_r2c(Plan p, double* in, Complex* out) { fftw_execute_dft_r2c(p, in, out); }
};

template <>
struct Fftw<float> {
  using Plan = fftwf_plan;
  using Complex = fftwf_complex;
  static float* alloc_real(std::size_t n) { return fftwf_alloc_real(n); }
  static Complex* alloc_complex(std::size_t n) { return fftwf_alloc_complex(n); }
  static void free(void* p) { fftwf_free(p); }
  static Plan plan_r2c(int n, float* in, Complex* out, unsigned flags) {
    return fftwf_plan_dft_r2c_1d(n, in, out, flags);
  }
  static void destroy(Plan p) { fftwf_destroy_plan(p); }
  static void execute(Plan p) { fftwf_execute(p); }
  static void execute_r2c(Plan p, float* in, Complex* out) { fftwf_execute_dft_r2c(p, in, out); }
};

// std::complex<Real> is laid out as two Reals, real part first, the same as FFTW's complex type,
// so the cast only renames the pointer.
template <typename Real>
typename Fftw<Real>::Complex* fftw_complex_of(std::complex<Real>* p) {
  return reinterpret_cast<typename Fftw<Real>::Complex*>(p);
}

template <typename Real>
typename Fftw<Real>::Plan plan_of(void* plan) {
  return static_cast<typename Fftw<Real>::Plan>(plan);
}

}  // namespace

template <typename Real>
BasicRealFft<Real>::BasicRealFft(std::size_t n) : n_(n), own_(n) {
  // own_ is declared before plan_, so it exists before planning, and with FFTW_ESTIMATE FFTW does
  // not write to the arrays while planning. The size must fit in int; n = 1024 gives 513 output
  // bins.
  std::lock_guard guard(planner_lock());
  plan_ = Fftw<Real>::plan_r2c(static_cast<int>(n), own_.in_, fftw_complex_of(own_.out_),
                               FFTW_ESTIMATE);
}

template <typename Real>
BasicRealFft<Real>::~BasicRealFft() {
  std::lock_guard guard(planner_lock());
  // The plan goes before own_ is freed, since member destructors run after this body.
  Fftw<Real>::destroy(plan_of<Real>(plan_));
}

template <typename Real>
void BasicRealFft<Real>::execute() {
  Fftw<Real>::execute(plan_of<Real>(plan_));
}

// FFTW's allocations all have the alignment the plan was made for, which running it on other
// arrays requires.
template <typename Real>
BasicRealFft<Real>::Buffers::Buffers(std::size_t n) {
  in_ = Fftw<Real>::alloc_real(n);
  out_ = reinterpret_cast<std::complex<Real>*>(Fftw<Real>::alloc_complex(n / 2 + 1));
  // Either allocation may fail alone, so both are freed before throwing bad_alloc.
  if (in_ == nullptr || out_ == nullptr) {
    Fftw<Real>::free(in_);
    Fftw<Real>::free(out_);
    throw std::bad_alloc();
  }
}

template <typename Real>
BasicRealFft<Real>::Buffers::~Buffers() {
  Fftw<Real>::free(in_);
  Fftw<Real>::free(out_);
}

template <typename Real>
void BasicRealFft<Real>::execute(Buffers& buffers) const {
  Fftw<Real>::execute_r2c(plan_of<Real>(plan_), buffers.in_, fftw_complex_of(buffers.out_));
}

template class BasicRealFft<double>;
template class BasicRealFft<float>;

}  // namespace zelvo::analysis
