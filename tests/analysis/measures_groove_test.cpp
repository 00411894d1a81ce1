// Sound measures, the derived rhythm measures and the groove with every form of its lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/groove.hpp"
#include "analysis/measures.hpp"

namespace zelvo::analysis {
namespace {

TEST(LevelMeasures, SilenceAndFullScale) {
  const auto silent = measure_levels(std::vector<float>(44100, 0.0f), 44100);
  EXPECT_EQ(silent.duration_seconds, 1.0);
  EXPECT_EQ(silent.bass, 0.0);
  EXPECT_EQ(silent.energy, 0.0);
  EXPECT_EQ(silent.brightness, 0.0);
  EXPECT_EQ(silent.dna_darkness, 100.0);

  std::vector<float> sine(44100);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = std::sin(0.05f * static_cast<float>(i));
  EXPECT_EQ(measure_levels(sine, 44100).energy, 100.0);  // about -3 dBFS, clamped
}

TEST(LevelMeasures, LevelBrightnessAndBass) {
  // +-0.1 square wave switching every 100 samples: RMS 0.1 (-20 dBFS), and a sample
  // difference of 0.2 once per 100 samples.
  std::vector<float> square(44100);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 100) % 2 ? -0.1f : 0.1f;
  const auto m = measure_levels(square, 44100);
  EXPECT_NEAR(m.energy, 100.0 * 10.0 / 24.0, 1e-4);
  const double diff_rms = std::sqrt(440.0 * 0.2f * 0.2f / 44099.0);
  EXPECT_NEAR(m.brightness, 100.0 * diff_rms / 0.08, 1e-4);
  EXPECT_NEAR(m.dna_darkness, 100.0 - m.brightness, 1e-12);

  // A steady level passes the 180 Hz low-pass almost whole.
  const auto dc = measure_levels(std::vector<float>(44100, 0.5f), 44100);
  EXPECT_GT(dc.bass, 99.5);
  EXPECT_LE(dc.bass, 100.0);
  // The same shape far below the energy floor counts as no bass at all.
  EXPECT_EQ(measure_levels(std::vector<float>(44100, 1e-12f), 44100).bass, 0.0);
}

TEST(LevelMeasures, DegenerateInputs) {
  const auto no_rate = measure_levels(std::vector<float>(300, 0.25f), 0);
  EXPECT_EQ(no_rate.bass, 0.0);
  EXPECT_TRUE(std::isinf(no_rate.duration_seconds));
  const auto single = measure_levels(std::vector<float>{0.5f}, 1);
  EXPECT_EQ(single.brightness, 0.0);
  EXPECT_EQ(single.dna_darkness, 100.0);
}

OnsetAnalysis onsets_with(std::optional<double> bpm, double conf, std::size_t strong,
                          std::optional<double> regularity) {
  OnsetAnalysis a;
  a.frames_per_minute = 12000.0;
  a.onset.assign(1000, 0.0);
  a.bpm = bpm;
  a.tempo_confidence = conf;
  for (std::size_t i = 0; i < strong; ++i) a.strong_peaks.push_back(10 * i + 1);
  a.strong_regularity = regularity;
  return a;
}

TEST(RhythmMeasures, DrivePunchAtmosphereConfidence) {
  // A tempo of confidence 0 still beats no tempo.
  EXPECT_EQ(derive_rhythm_measures(onsets_with(120.0, 0.0, 0, {}), 10, 50).analysis_confidence,
            0.55);
  const auto none = derive_rhythm_measures(onsets_with({}, 0.0, 0, {}), 10, 100);
  EXPECT_EQ(none.analysis_confidence, 0.35);
  EXPECT_EQ(none.drive, 0.0);
  EXPECT_EQ(none.dna_punch, 0.0);
  EXPECT_EQ(none.dna_atmosphere, 100.0);

  const auto full = derive_rhythm_measures(onsets_with(128.0, 1.0, 2, {}), 0.25, 50);
  EXPECT_EQ(full.dna_punch, 100.0);
  EXPECT_EQ(full.dna_atmosphere, 0.6 * 50);
  EXPECT_EQ(full.analysis_confidence, 0.95);
  // 8 strong onsets per second, no regularity term: drive tops out at 65.
  EXPECT_NEAR(full.drive, 65.0, 1e-9);
  EXPECT_EQ(derive_rhythm_measures(onsets_with(128.0, 1.0, 40, 1.0), 5.0, 50).drive, 100.0);

  const auto below = below_gate_rhythm_measures();
  EXPECT_EQ(below.drive, 0.0);
  EXPECT_EQ(below.dna_punch, 0.0);
  EXPECT_EQ(below.dna_atmosphere, 0.0);
  EXPECT_EQ(below.analysis_confidence, 0.55);
}

// Onset values and weak peaks at the given frames.
void put_peaks(OnsetAnalysis& a, std::initializer_list<std::pair<std::size_t, double>> peaks) {
  for (const auto& [t, v] : peaks) {
    a.onset[t] = v;
    a.weak_peaks.push_back(t);
  }
  std::sort(a.weak_peaks.begin(), a.weak_peaks.end());
}

TEST(Groove, WithoutTempoOnlyTheOlderMeasure) {
  std::vector<std::string> lines;
  EXPECT_EQ(analyse_groove(onsets_with({}, 0.0, 5, 0.5), LineSink(&lines)), 32.5);
  EXPECT_EQ(lines, (std::vector<std::string>{"ZELVO GROOVE COMPARISON: OLD=32.50 NEW=N/A",
                                             "ZELVO GROOVE ACTIVE DNA: 32.50"}));
  lines.clear();
  EXPECT_EQ(analyse_groove(onsets_with({}, 0.0, 1, {}), LineSink(&lines)), 0.0);
  EXPECT_EQ(lines.back(), "ZELVO GROOVE ACTIVE DNA: 0.00");
}

TEST(Groove, TooFewWeakPeaksScoresNothing) {
  auto a = onsets_with(120.0, 0.5, 0, {});
  for (std::size_t k = 0; k < 5; ++k) put_peaks(a, {{100 * k, 1.0}});
  std::vector<std::string> lines;
  EXPECT_EQ(analyse_groove(a, LineSink(&lines)), 25.0);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "ZELVO GROOVE 2 RHYTHM: bpm=120.00 SIXTEENTH:0 activity=0.000",
                "ZELVO GROOVE 2 SCORE: bpm=120.00 status=INSUFFICIENT DATA",
                "ZELVO GROOVE 2 EXPERIMENT: bpm=120.00 status=INSUFFICIENT DATA "
                "counts=ON:5 OFF:0 OTHER:0 TOTAL:5",
                "ZELVO GROOVE COMPARISON: OLD=25.00 NEW=N/A", "ZELVO GROOVE ACTIVE DNA: 25.00"}));

  // No weak peaks at all: every count 0.
  lines.clear();
  analyse_groove(onsets_with(120.0, 0.0, 0, {}), LineSink(&lines));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "ZELVO GROOVE 2 RHYTHM: bpm=120.00 SIXTEENTH:0 activity=0.000");
  EXPECT_EQ(lines[2],
            "ZELVO GROOVE 2 EXPERIMENT: bpm=120.00 status=INSUFFICIENT DATA "
            "counts=ON:0 OFF:0 OTHER:0 TOTAL:0");
}

TEST(Groove, AllOnTheBeat) {
  // 20 peaks right on the grid: no off-beat weight, one class (entropy -0, printed 0.000),
  // full regularity: score 25.
  auto a = onsets_with(120.0, 0.5, 0, {});
  a.onset.assign(2000, 0.0);
  for (std::size_t k = 0; k < 20; ++k) put_peaks(a, {{100 * k, 1.0}});
  std::vector<std::string> lines;
  EXPECT_EQ(analyse_groove(a, LineSink(&lines)), 25.0);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "ZELVO GROOVE 2 RHYTHM: bpm=120.00 SIXTEENTH:0 activity=0.000",
                "ZELVO GROOVE 2 SCORE: bpm=120.00 score=25.00 offbeat=0.000 "
                "distribution=0.000 regularity=1.000",
                "ZELVO GROOVE 2 EXPERIMENT: bpm=120.00 phase=0 offbeat=0.000 "
                "onbeat=20.000 ratio=0.000 counts=ON:20 OFF:0 OTHER:0 TOTAL:20",
                "ZELVO GROOVE COMPARISON: OLD=25.00 NEW=25.00", "ZELVO GROOVE ACTIVE DNA: 25.00"}));
}

TEST(Groove, ThreeEvenClasses) {
  // Per beat of 100 frames: 1.0 on the beat, 0.5 off the beat, 0.25 on the first sixteenth.
  auto a = onsets_with(120.0, 0.8, 3, 0.5);
  for (std::size_t k = 0; k < 10; ++k) {
    put_peaks(a, {{100 * k, 1.0}, {100 * k + 50, 0.5}, {100 * k + 25, 0.25}});
  }
  std::vector<std::string> lines;
  const double groove = analyse_groove(a, LineSink(&lines));
  // offbeat (5 + 2.5 / 2) / 17.5, distribution 1, regularity 1.
  EXPECT_NEAR(groove, (0.35 + 0.4 * 6.25 / 17.5 + 0.25) * 100, 1e-9);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "ZELVO GROOVE 2 RHYTHM: bpm=120.00 SIXTEENTH:10 activity=2.500",
                "ZELVO GROOVE 2 SCORE: bpm=120.00 score=74.29 offbeat=0.357 "
                "distribution=1.000 regularity=1.000",
                "ZELVO GROOVE 2 EXPERIMENT: bpm=120.00 phase=0 offbeat=5.000 "
                "onbeat=10.000 ratio=0.333 counts=ON:10 OFF:10 OTHER:10 TOTAL:30",
                "ZELVO GROOVE COMPARISON: OLD=60.50 NEW=74.29", "ZELVO GROOVE ACTIVE DNA: 74.29"}));
}

TEST(Groove, PhaseTiesAndPeaksBeforeThePhase) {
  // Equal means at phases 10 and 30: the smaller wins. The peak at frame 5 lies before the
  // phase; its fraction wraps to 0.95, on the beat.
  auto a = onsets_with(120.0, 0.0, 0, {});
  for (std::size_t k = 0; k < 10; ++k) put_peaks(a, {{100 * k + 10, 1.0}, {100 * k + 30, 1.0}});
  put_peaks(a, {{5, 0.2}});
  std::vector<std::string> lines;
  analyse_groove(a, LineSink(&lines));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2],
            "ZELVO GROOVE 2 EXPERIMENT: bpm=120.00 phase=10 offbeat=0.000 onbeat=10.200 "
            "ratio=0.000 counts=ON:11 OFF:0 OTHER:10 TOTAL:21");
}

TEST(Groove, ShortPeriodSkipsTheScore) {
  auto a = onsets_with(3001.0, 0.2, 0, {});  // 12000 / 3001 frames per beat, below 4
  for (std::size_t k = 0; k < 30; ++k) put_peaks(a, {{4 * k + 1, 1.0}});
  std::vector<std::string> lines;
  EXPECT_DOUBLE_EQ(analyse_groove(a, LineSink(&lines)), 10.0);
  EXPECT_EQ(lines, (std::vector<std::string>{"ZELVO GROOVE COMPARISON: OLD=10.00 NEW=N/A",
                                             "ZELVO GROOVE ACTIVE DNA: 10.00"}));
}

}  // namespace
}  // namespace zelvo::analysis
