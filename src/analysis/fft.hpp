// Forward, unnormalised real-input transforms over FFTW: n real values in, bins 0 .. n/2 out,
// the same values as the complex transform of (x, 0) gives for those bins. Plans use
// FFTW_ESTIMATE (the same plan on every run, so the same bits) and are made and destroyed
// under one process-wide lock, since FFTW's planner is not thread-safe. Buffers are FFTW's
// aligned allocations; executing a plan is thread-safe. Built for double (FFTW's fftw_) and
// single precision (fftwf_).
#pragma once

#include <complex>
#include <cstddef>

namespace zelvo::analysis {

template <typename Real>
class BasicRealFft {
 public:
  explicit BasicRealFft(std::size_t n);
  ~BasicRealFft();
  BasicRealFft(const BasicRealFft&) = delete;
  BasicRealFft& operator=(const BasicRealFft&) = delete;

  std::size_t size() const { return n_; }
  Real* input() { return own_.in_; }
  const std::complex<Real>* output() const { return own_.out_; }
  void execute();

  // The same plan on a thread's own buffers: same transform, same bits, no planning (and so
  // no lock) per thread.
  class Buffers {
   public:
    explicit Buffers(std::size_t n);
    ~Buffers();
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    Real* input() { return in_; }
    const std::complex<Real>* output() const { return out_; }

   private:
    friend class BasicRealFft;
    Real* in_;
    std::complex<Real>* out_;
  };
  void execute(Buffers& buffers) const;

 private:
  std::size_t n_;
  Buffers own_;  // the buffers the plan was made on
  void* plan_;
};

// Both are built in fft.cpp.
extern template class BasicRealFft<double>;
extern template class BasicRealFft<float>;

using RealFft = BasicRealFft<double>;
using RealFftF = BasicRealFft<float>;

}  // namespace zelvo::analysis
