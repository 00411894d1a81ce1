#include "analysis/fft.hpp"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace zelvo::analysis {
namespace {

std::mutex& planner_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

RealFft::RealFft(std::size_t n) : n_(n), own_(n) {
  std::lock_guard guard(planner_lock());
  plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), own_.in_,
                               reinterpret_cast<fftw_complex*>(own_.out_), FFTW_ESTIMATE);
}

RealFft::~RealFft() {
  std::lock_guard guard(planner_lock());
  fftw_destroy_plan(static_cast<fftw_plan>(plan_));
}

void RealFft::execute() { fftw_execute(static_cast<fftw_plan>(plan_)); }

// FFTW's allocations all have the alignment the plan was made for, which running it on other
// arrays requires.
RealFft::Buffers::Buffers(std::size_t n) {
  in_ = fftw_alloc_real(n);
  out_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(n / 2 + 1));
  if (in_ == nullptr || out_ == nullptr) {
    fftw_free(in_);
    fftw_free(out_);
    throw std::bad_alloc();
  }
}

RealFft::Buffers::~Buffers() {
  fftw_free(in_);
  fftw_free(out_);
}

void RealFft::execute(Buffers& buffers) const {
  fftw_execute_dft_r2c(static_cast<fftw_plan>(plan_), buffers.in_,
                       reinterpret_cast<fftw_complex*>(buffers.out_));
}

RealFftF::RealFftF(std::size_t n) : n_(n) {
  std::lock_guard guard(planner_lock());
  in_ = fftwf_alloc_real(n);
  out_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n / 2 + 1));
  if (in_ == nullptr || out_ == nullptr) {
    fftwf_free(in_);
    fftwf_free(out_);
    throw std::bad_alloc();
  }
  plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in_, reinterpret_cast<fftwf_complex*>(out_),
                                FFTW_ESTIMATE);
}

RealFftF::~RealFftF() {
  std::lock_guard guard(planner_lock());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  fftwf_free(in_);
  fftwf_free(out_);
}

void RealFftF::execute() { fftwf_execute(static_cast<fftwf_plan>(plan_)); }

}  // namespace zelvo::analysis
