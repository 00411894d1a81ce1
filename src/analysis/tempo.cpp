/*
 * Turns a signal into a per-frame onset curve and a tempo. Workers build the curve in blocks of
 * frames: the positive spectral flux of each frame, then the local mean removed. The tempo search
 * tries every lag from 200 down to 60 BPM over 6000-frame chunks and keeps each lag's median
 * normalised correlation. It then takes the lag with the highest median and doubles results from
 * 60 up to 90 BPM. analyse_onset_curve gathers curve, tempo, peak lists and regularity into one
 * OnsetAnalysis.
 */
#include "analysis/tempo.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "analysis/fft.hpp"
#include "analysis/frame_ops.hpp"
#include "analysis/numeric.hpp"
#include "analysis/signal.hpp"

namespace zelvo::analysis {
namespace {

constexpr std::size_t kFrameSize = 2048;
constexpr std::size_t kBins = 1024;
constexpr std::size_t kMinFrames = 200;
constexpr std::size_t kMeanRadius = 20;
// About 30 s of frames at 5 ms each; the last chunk holds what is left.
constexpr std::size_t kChunkFrames = 6000;

// Median chunk correlation of one lag, or nothing when no chunk qualifies.
std::optional<double> lag_median(std::span<const double> onset, std::size_t lag) {
  std::vector<double> correlations;
  for (std::size_t start = 0; start < onset.size(); start += kChunkFrames) {
    const std::size_t len = std::min(kChunkFrames, onset.size() - start);
    // A chunk longer than twice the lag gives at least lag + 1 pairs. Requiring energy on both
    // sides keeps the division below from being by zero.
    if (len <= 2 * lag) continue;
    const LagSums s = lag_sums(onset.subspan(start, len), lag);
    if (s.late > 0.0 && s.early > 0.0) {
      correlations.push_back(s.cross / (std::sqrt(s.early) * std::sqrt(s.late)));
    }
  }
  if (correlations.empty()) return std::nullopt;
  std::stable_sort(correlations.begin(), correlations.end(), ascending_nan_last);
  // Upper median: with four correlations the third smallest, index 2, is taken.
  return correlations[correlations.size() / 2];
}

}  // namespace

std::size_t onset_hop(std::uint32_t sample_rate) {
  // At 44.1 kHz, 220 samples, about 5 ms; rates below 200 Hz give 1.
  return std::max<std::size_t>(sample_rate / 200, 1);
}

double onset_frames_per_minute(std::uint32_t sample_rate, std::size_t hop) {
  return (static_cast<double>(sample_rate) / static_cast<double>(hop)) * 60.0;
}

bool passes_frame_gate(std::size_t n, std::uint32_t sample_rate) {
  const std::size_t hop = onset_hop(sample_rate);
  // A partial last frame counts, so at 44.1 kHz the gate needs more than 199 x 220 = 43780
  // samples, about 1 s.
  const std::size_t frames = n / hop + (n % hop != 0 ? 1 : 0);
  return frames >= kMinFrames;
}

std::size_t onset_frame_count(std::size_t n, std::size_t hop) {
  // Each frame needs its whole 2048 samples: n = 4096 with hop 220 gives 2048 / 220 + 1 = 10
  // frames.
  return n < kFrameSize ? 0 : (n - kFrameSize) / hop + 1;
}

OnsetFlux::OnsetFlux() : window_(hann_window(kFrameSize)), fft_(kFrameSize) {}

// A frame's flux compares its magnitudes with the frame before, so a block starts by taking
// the magnitudes of the frame before it (the same numbers that frame's own block makes); each
// frame's sum is its own, in bin order.
void OnsetFlux::block(const float* samples, std::size_t hop, std::size_t first, std::size_t last,
                      double* flux) const {
  // Each call makes its own transform buffers and magnitude vectors, so concurrent blocks write
  // only their own slice of flux.
  RealFft::Buffers buffers(kFrameSize);
  std::vector<double> prev(kBins, 0.0);
  std::vector<double> mag(kBins, 0.0);
  const auto magnitudes = [&](std::size_t t, std::vector<double>& out) {
    apply_window(samples + t * hop, window_.data(), kFrameSize, buffers.input());
    fft_.execute(buffers);
    // Only bins 1 .. 1023 are filled; index 0 of both vectors stays 0 and is never summed.
    root_hypot_magnitudes(buffers.output() + 1, kBins - 1, out.data() + 1);
  };
  if (first > 0) magnitudes(first - 1, prev);
  for (std::size_t t = first; t < last; ++t) {
    magnitudes(t, mag);
    flux[t - first] = positive_rise_sum(mag.data() + 1, prev.data() + 1, kBins - 1);
  }
}

std::vector<double> onset_from_flux(std::span<const double> flux) {
  const std::size_t frames = flux.size();
  std::vector<double> onset(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    // The window [t - 20, t + 20] is cut at the ends, so t = 0 averages frames 0 .. 20, 21 values.
    const std::size_t lo = t >= kMeanRadius ? t - kMeanRadius : 0;
    const std::size_t hi = std::min(frames, t + kMeanRadius + 1);
    double sum = 0.0;
    for (std::size_t i = lo; i < hi; ++i) sum += flux[i];
    const double mean = sum / static_cast<double>(hi - lo);
    onset[t] = max_of(flux[t] - mean, 0.0);
  }
  return onset;
}

std::vector<double> spectral_onset_curve(std::span<const float> samples, std::size_t hop,
                                         Workers& workers) {
  const std::size_t frames = onset_frame_count(samples.size(), hop);
  std::vector<double> flux(frames);
  if (frames == 0) return flux;
  const OnsetFlux onset_flux;
  // Blocks of 1024 frames, the last one shorter: 2500 frames make 3 blocks, the last holding 452.
  const std::size_t blocks = (frames + kOnsetBlockFrames - 1) / kOnsetBlockFrames;
  workers.for_each(blocks, [&](std::size_t b) {
    const std::size_t first = b * kOnsetBlockFrames;
    const std::size_t last = std::min(frames, first + kOnsetBlockFrames);
    onset_flux.block(samples.data(), hop, first, last, flux.data() + first);
  });
  return onset_from_flux(flux);
}

double unfold_half_time(double bpm) { return bpm >= 60.0 && bpm < 90.0 ? 2.0 * bpm : bpm; }

TempoEstimate estimate_spectral_bpm(std::span<const double> onset, double frames_per_minute,
                                    const LineSink& sink, Workers& workers) {
  const std::size_t lag_min =
      std::max<std::size_t>(to_index(std::floor(frames_per_minute / 200.0)), 1);
  const std::size_t lag_max = to_index(std::ceil(frames_per_minute / 60.0));

  // Each lag on its own; the candidates are then collected in increasing lag order. A lag of
  // more than half the curve fits in no chunk, so the visit stops there.
  const std::size_t top = std::min(lag_max, onset.size() / 2);
  std::vector<std::optional<double>> medians;
  if (lag_min <= top) {
    medians.resize(top - lag_min + 1);
    // Each lag fills its own slot, so the order in which workers run does not change the result.
    workers.for_each(medians.size(),
                     [&](std::size_t i) { medians[i] = lag_median(onset, lag_min + i); });
  }
  std::vector<std::pair<std::size_t, double>> candidates;
  for (std::size_t i = 0; i < medians.size(); ++i) {
    if (medians[i]) candidates.emplace_back(lag_min + i, *medians[i]);
  }

  TempoEstimate result;
  if (!candidates.empty()) {
    // Stable: on equal medians the smaller lag, the faster tempo, stays first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      return ascending_nan_last(b.second, a.second);
    });
    const auto [lag, median] = candidates.front();
    // Frames per minute over frames per beat: lag 100 gives 120.27 BPM, and lag 150 gives 80.18,
    // doubled to 160.36.
    result.bpm = unfold_half_time(frames_per_minute / static_cast<double>(lag));
    result.confidence = clamp_to(median, 0.0, 1.0);
  }

  std::string line = "ZELVO SPECTRAL BPM: bpm=";
  // Without a qualifying lag the line reads none, with confidence 0.0000.
  line += result.bpm ? "some(" + shortest(*result.bpm) + ")" : std::string("none");
  line += " confidence=";
  line += fixed(result.confidence, 4);
  sink.write(std::move(line));
  return result;
}

std::vector<std::size_t> find_onset_peaks(std::span<const double> onset, double fraction) {
  std::vector<std::size_t> peaks;
  const std::size_t n = onset.size();
  if (n < 3) return peaks;
  double top = 0.0;
  for (const double v : onset) {
    if (v > top) top = v;
  }
  const double threshold = fraction * top;
  for (std::size_t t = 1; t + 1 < n; ++t) {
    // Strict rise on the left and non-strict on the right, so a flat top counts only its first
    // frame: in 1, 5, 5, 1 the peak is frame 1. The end frames never count, and an all-zero curve
    // gives threshold 0 and no peak.
    if (onset[t] > threshold && onset[t] > onset[t - 1] && onset[t] >= onset[t + 1]) {
      peaks.push_back(t);
    }
  }
  return peaks;
}

std::optional<double> interval_regularity(std::span<const std::size_t> peaks) {
  if (peaks.size() < 3) return std::nullopt;
  const std::vector<double> gaps = position_intervals(peaks);
  const double count = static_cast<double>(gaps.size());
  double sum = 0.0;
  for (const double d : gaps) sum += d;
  const double mean = sum / count;
  if (mean <= 0.0) return std::nullopt;
  double squares = 0.0;
  for (const double d : gaps) squares += (d - mean) * (d - mean);
  const double deviation = std::sqrt(squares / count);
  // Gaps 10, 10, 10 give 1. Gaps 5 and 15 give mean 10, deviation 5, and so 0.5.
  return clamp_to(1.0 - deviation / mean, 0.0, 1.0);
}

OnsetAnalysis analyse_onsets(std::span<const float> samples, std::uint32_t sample_rate,
                             const LineSink& sink, Workers& workers) {
  const std::size_t hop = onset_hop(sample_rate);
  return analyse_onset_curve(spectral_onset_curve(samples, hop, workers), sample_rate, sink,
                             workers);
}

OnsetAnalysis analyse_onset_curve(std::vector<double> onset, std::uint32_t sample_rate,
                                  const LineSink& sink, Workers& workers) {
  OnsetAnalysis a;
  a.hop = onset_hop(sample_rate);
  a.frames_per_minute = onset_frames_per_minute(sample_rate, a.hop);
  a.onset = std::move(onset);
  // The tempo is estimated and its line written before the peak lists and regularity are read from
  // the same curve.
  const TempoEstimate tempo = estimate_spectral_bpm(a.onset, a.frames_per_minute, sink, workers);
  a.bpm = tempo.bpm;
  a.tempo_confidence = tempo.confidence;
  a.strong_peaks = find_onset_peaks(a.onset, kStrongPeakFraction);
  a.weak_peaks = find_onset_peaks(a.onset, kWeakPeakFraction);
  a.strong_regularity = interval_regularity(a.strong_peaks);
  return a;
}

}  // namespace zelvo::analysis
