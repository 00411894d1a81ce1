// The stored sound measures of a whole track: duration and the level measures straight from
// the signal, and the measures derived from the tempo search (drive, punch, atmosphere and
// the analysis confidence). All but the duration and the confidence lie on 0 .. 100.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/tempo.hpp"

namespace zelvo::analysis {

struct LevelMeasures {
  double duration_seconds = 0.0;
  double bass = 0.0;        // share of the energy below about 180 Hz, in percent
  double energy = 0.0;      // RMS level, -30 .. -6 dBFS mapped onto 0 .. 100
  double brightness = 0.0;  // RMS of the sample-to-sample difference against 0.08
  double dna_darkness = 0.0;
};

struct RhythmMeasures {
  double drive = 0.0;
  double dna_punch = 0.0;
  double dna_atmosphere = 0.0;
  double analysis_confidence = 0.0;
};

LevelMeasures measure_levels(std::span<const float> samples, std::uint32_t sample_rate);

RhythmMeasures derive_rhythm_measures(const OnsetAnalysis& onsets, double duration_seconds,
                                      double dna_darkness);

// The fixed values when the signal is below the frame gate.
RhythmMeasures below_gate_rhythm_measures();

}  // namespace zelvo::analysis
