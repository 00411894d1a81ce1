// Tempo of a whole track: a spectral onset curve on a 5-ms frame grid, a chunked and
// normalised autocorrelation over the beat periods of 60 to 200 BPM, and the onset peaks and
// their regularity that the sound measures and the groove read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/diagnostics.hpp"
#include "analysis/fft.hpp"
#include "analysis/workers.hpp"

namespace zelvo::analysis {

struct OnsetAnalysis {
  std::size_t hop = 1;                    // samples per onset frame: sr / 200, at least 1
  double frames_per_minute = 0.0;         // (sr / hop) * 60
  std::vector<double> onset;              // one value >= 0 per frame
  std::optional<double> bpm;              // after the 60-90 BPM doubling
  double tempo_confidence = 0.0;          // in [0, 1]; 0 without a tempo
  std::vector<std::size_t> strong_peaks;  // local maxima above 35 % of the curve's maximum
  std::vector<std::size_t> weak_peaks;    // local maxima above 15 %
  std::optional<double> strong_regularity;
};

struct TempoEstimate {
  std::optional<double> bpm;
  double confidence = 0.0;
};

inline constexpr double kStrongPeakFraction = 0.35;
inline constexpr double kWeakPeakFraction = 0.15;

std::size_t onset_hop(std::uint32_t sample_rate);
double onset_frames_per_minute(std::uint32_t sample_rate, std::size_t hop);

// False when the signal, cut into hop-sized frames, gives fewer than 200 of them: the onset
// analysis, the tempo and the groove do not run at all.
bool passes_frame_gate(std::size_t n, std::uint32_t sample_rate);

// The onset curve in pieces, for work that starts before the whole signal is there.
// Onset frames per work item: about a thousand transforms, a few milliseconds of work.
inline constexpr std::size_t kOnsetBlockFrames = 1024;
// Frames of 2048 samples every `hop` samples that fit in n samples.
std::size_t onset_frame_count(std::size_t n, std::size_t hop);
// The positive spectral flux of frames, each a 2048-sample Hann frame at frame x hop.
class OnsetFlux {
 public:
  OnsetFlux();
  // flux[0 .. last - first) for frames [first, last); `samples` reaches the last frame's end.
  // Safe to call from several threads at once.
  void block(const float* samples, std::size_t hop, std::size_t first, std::size_t last,
             double* flux) const;

 private:
  std::vector<double> window_;
  RealFft fft_;
};
// The onset curve from the flux of every frame: the local mean of up to 41 frames removed.
std::vector<double> onset_from_flux(std::span<const double> flux);

// Positive spectral flux of 2048-sample Hann frames every `hop` samples, with a local mean of
// up to 41 frames removed.
std::vector<double> spectral_onset_curve(std::span<const float> samples, std::size_t hop,
                                         Workers& workers = Workers::shared());

// The beat period with the greatest median chunk autocorrelation; writes the SPECTRAL BPM
// line.
TempoEstimate estimate_spectral_bpm(std::span<const double> onset, double frames_per_minute,
                                    const LineSink& sink, Workers& workers = Workers::shared());

// Tempos from 60 up to (not including) 90 BPM are taken as half time and doubled.
double unfold_half_time(double bpm);

std::vector<std::size_t> find_onset_peaks(std::span<const double> onset, double fraction);

// 1 - (population deviation / mean) of the peak spacing, clamped to [0, 1]; absent with
// fewer than 3 peaks.
std::optional<double> interval_regularity(std::span<const std::size_t> peaks);

// Onset curve, tempo (with its line), peak lists and regularity of a signal that passed the
// frame gate.
OnsetAnalysis analyse_onsets(std::span<const float> samples, std::uint32_t sample_rate,
                             const LineSink& sink, Workers& workers = Workers::shared());

// The same from an onset curve already made with the signal's hop.
OnsetAnalysis analyse_onset_curve(std::vector<double> onset, std::uint32_t sample_rate,
                                  const LineSink& sink, Workers& workers = Workers::shared());

}  // namespace zelvo::analysis
