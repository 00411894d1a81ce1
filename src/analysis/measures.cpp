/*
 * Computes a track's level measures from its samples in one pass, then derives drive, punch,
 * atmosphere and confidence from the tempo stage. The darkness from the first step feeds the
 * atmosphere in the second.
 */
#include "analysis/measures.hpp"

#include <cmath>

#include "analysis/numeric.hpp"
#include "analysis/signal.hpp"

namespace zelvo::analysis {
namespace {

constexpr double kEnergyFloor = 2.220446049250313e-16;
constexpr double kRmsFloor = 1e-9;
constexpr double kBrightnessReference = 0.08;

}  // namespace

LevelMeasures measure_levels(std::span<const float> samples, std::uint32_t sample_rate) {
  LevelMeasures m;
  const std::size_t n = samples.size();
  m.duration_seconds = static_cast<double>(n) / static_cast<double>(sample_rate);

  // One pass; each sum has its own accumulator and runs in index order.
  const double a = low_pass_180hz(sample_rate);
  double y = 0.0;
  double low = 0.0;
  double total = 0.0;
  double diff = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(samples[i]);
    // One-pole 180 Hz low-pass: y moves toward x by a share a of the gap each sample, about 0.025
    // at 44.1 kHz.
    y = y + a * (x - y);
    low += y * y;
    total += x * x;
    if (i > 0) {
      const double d = static_cast<double>(samples[i] - samples[i - 1]);
      diff += d * d;
    }
  }

  if (sample_rate == 0 || total <= kEnergyFloor) {
    m.bass = 0.0;
  } else {
    // A rate of 0 or a silent signal gives 0 rather than a division by nothing.
    m.bass = clamp_to(100.0 * low / total, 0.0, 100.0);
  }

  const double rms = std::sqrt(total / static_cast<double>(n));
  const double level = 20.0 * std::log10(max_of(rms, kRmsFloor));
  // Maps -30 dBFS to 0 and -6 dBFS to 100. An RMS of 0.1 is -20 dBFS, giving 41.67; the floor
  // turns silence into -180 dB and so 0.
  m.energy = clamp_to(((level + 30.0) / 24.0) * 100.0, 0.0, 100.0);

  // With a single sample there is no difference: 0 / 0, which the clamp turns into 0.
  const double diff_rms = std::sqrt(diff / static_cast<double>(n - 1));
  m.brightness = clamp_to(100.0 * (diff_rms / kBrightnessReference), 0.0, 100.0);
  m.dna_darkness = clamp_to(100.0 - m.brightness, 0.0, 100.0);
  return m;
}

RhythmMeasures derive_rhythm_measures(const OnsetAnalysis& onsets, double duration_seconds,
                                      double dna_darkness) {
  RhythmMeasures m;
  const double conf = onsets.tempo_confidence;
  const double strong = static_cast<double>(onsets.strong_peaks.size());
  const double rate =
      duration_seconds > 0.0 ? 0.2 * min_of(1.0, (strong / duration_seconds) * 0.125) : 0.0;
  const double reg = onsets.strong_regularity ? 0.35 * *onsets.strong_regularity : 0.0;
  m.drive = clamp_to((rate + (0.45 * conf + reg)) * 100.0, 0.0, 100.0);
  m.dna_punch = clamp_to(conf * 100.0, 0.0, 100.0);
  m.dna_atmosphere = clamp_to((100.0 - m.dna_punch) * 0.4 + dna_darkness * 0.6, 0.0, 100.0);
  m.analysis_confidence = onsets.bpm ? clamp_to(conf * 0.4 + 0.55, 0.55, 0.95) : 0.35;
  return m;
}

RhythmMeasures below_gate_rhythm_measures() {
  RhythmMeasures m;
  m.analysis_confidence = 0.55;
  return m;
}

}  // namespace zelvo::analysis
