// Forward, unnormalised real-input transforms over FFTW: n real values in, bins 0 .. n/2 out,
// the same values as the complex transform of (x, 0) gives for those bins. Plans use
// FFTW_ESTIMATE (the same plan on every run, so the same bits) and are made and destroyed
// under one process-wide lock, since FFTW's planner is not thread-safe. Buffers are FFTW's
// aligned allocations; executing a plan is thread-safe.
#pragma once

#include <complex>
#include <cstddef>

namespace zelvo::analysis {

class RealFft {
 public:
  explicit RealFft(std::size_t n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t size() const { return n_; }
  double* input() { return own_.in_; }
  const std::complex<double>* output() const { return own_.out_; }
  void execute();

  // The same plan on a thread's own buffers: same transform, same bits, no planning (and so
  // no lock) per thread.
  class Buffers {
   public:
    explicit Buffers(std::size_t n);
    ~Buffers();
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    double* input() { return in_; }
    const std::complex<double>* output() const { return out_; }

   private:
    friend class RealFft;
    double* in_;
    std::complex<double>* out_;
  };
  void execute(Buffers& buffers) const;

 private:
  std::size_t n_;
  Buffers own_;  // the buffers the plan was made on
  void* plan_;
};

class RealFftF {
 public:
  explicit RealFftF(std::size_t n);
  ~RealFftF();
  RealFftF(const RealFftF&) = delete;
  RealFftF& operator=(const RealFftF&) = delete;

  std::size_t size() const { return n_; }
  float* input() { return in_; }
  const std::complex<float>* output() const { return out_; }
  void execute();

 private:
  std::size_t n_;
  float* in_;
  std::complex<float>* out_;
  void* plan_;
};

}  // namespace zelvo::analysis
