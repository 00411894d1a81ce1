// Tempo stage: frame grid and gate, the lag search with its median, ties and doubling, the
// onset peaks and their regularity, and the signal and numeric helpers they build on.
#include "analysis/tempo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "analysis/numeric.hpp"
#include "analysis/signal.hpp"

namespace zelvo::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FrameGrid, HopFramesPerMinuteAndGate) {
  struct Case {
    std::uint32_t sr;
    std::size_t hop;
    double fpm;
  };
  for (const Case& c : {Case{44100, 220, 12027.272727272728}, Case{48000, 240, 12000.0},
                        Case{199, 1, 11940.0}, Case{0, 1, 0.0}}) {
    EXPECT_EQ(onset_hop(c.sr), c.hop) << c.sr;
    EXPECT_EQ(onset_frames_per_minute(c.sr, onset_hop(c.sr)), c.fpm) << c.sr;
  }
  struct Gate {
    std::size_t n;
    std::uint32_t sr;
    bool passes;
  };
  for (const Gate& g : {Gate{199, 199, false}, Gate{200, 199, true}, Gate{199, 0, false},
                        Gate{200, 0, true}, Gate{43780, 44100, false}, Gate{43781, 44100, true},
                        Gate{44100, 44100, true}, Gate{1500, 1000, true}}) {
    EXPECT_EQ(passes_frame_gate(g.n, g.sr), g.passes) << g.n << " samples at " << g.sr;
  }
}

TEST(SpectralOnsetCurve, FrameCountAndSilence) {
  EXPECT_TRUE(spectral_onset_curve(std::vector<float>(2047, 0.5f), 220).empty());
  const auto one = spectral_onset_curve(std::vector<float>(2048, 0.5f), 220);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], 0.0);  // a lone frame is its own local mean
  const auto silent = spectral_onset_curve(std::vector<float>(44100, 0.0f), 220);
  EXPECT_EQ(silent.size(), (44100u - 2048) / 220 + 1);
  for (const double v : silent) EXPECT_EQ(v, 0.0);
}

TEST(SpectralOnsetCurve, RisesWhereSoundStarts) {
  // Silence, then a loud tone from sample 22000: the first frames that reach the tone carry
  // the flux, frames of silence before them none.
  std::vector<float> x(44100, 0.0f);
  for (std::size_t i = 22000; i < x.size(); ++i) x[i] = std::sin(0.05f * static_cast<float>(i));
  const auto onset = spectral_onset_curve(x, 220);
  const std::size_t first_reaching = (22000 - 2048) / 220 + 1;
  for (std::size_t t = 0; t < first_reaching; ++t) ASSERT_EQ(onset[t], 0.0) << t;
  double peak = 0.0;
  std::size_t at = 0;
  for (std::size_t t = 0; t < onset.size(); ++t) {
    if (onset[t] > peak) peak = onset[t], at = t;
  }
  EXPECT_GT(peak, 0.0);
  EXPECT_GE(at, first_reaching);
  EXPECT_LT(at, 22000 / 220 + 1);
}

// Unit impulses every 60 frames from frame 0.
std::vector<double> impulses(std::size_t n, std::size_t period, double height = 1.0) {
  std::vector<double> o(n, 0.0);
  for (std::size_t i = 0; i < n; i += period) o[i] = height;
  return o;
}

TEST(SpectralTempo, EqualMediansKeepTheSmallerLag) {
  // 2160 frames: lags 60, 120 and 180 all correlate exactly 1 (35, 34 and 33 impulse pairs);
  // the fastest tempo wins.
  std::vector<std::string> lines;
  const auto tempo = estimate_spectral_bpm(impulses(2160, 60), 12000.0, LineSink(&lines));
  ASSERT_TRUE(tempo.bpm.has_value());
  EXPECT_EQ(*tempo.bpm, 200.0);
  EXPECT_EQ(tempo.confidence, 1.0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ZELVO SPECTRAL BPM: bpm=some(200.0) confidence=1.0000");
}

TEST(SpectralTempo, MedianOfTwoChunksIsTheLargerCorrelation) {
  // At 7000 frames per minute the lags run from 35 to 117, so impulses every 60 frames
  // correlate at lag 60 only. First chunk (6000 frames): even heights, correlation exactly 1.
  // Second chunk: heights alternating 1 and 2, correlation about 0.8. The median of the two
  // is the upper one.
  std::vector<double> o = impulses(6000, 60);
  for (std::size_t i = 0; i < 2160; ++i) {
    o.push_back(i % 60 != 0 ? 0.0 : (i / 60) % 2 != 0 ? 2.0 : 1.0);
  }
  std::vector<std::string> lines;
  const auto tempo = estimate_spectral_bpm(o, 7000.0, LineSink(&lines));
  ASSERT_TRUE(tempo.bpm.has_value());
  EXPECT_EQ(*tempo.bpm, 7000.0 / 60);
  EXPECT_EQ(tempo.confidence, 1.0);
  EXPECT_EQ(lines.at(0), "ZELVO SPECTRAL BPM: bpm=some(116.66666666666667) confidence=1.0000");
}

TEST(SpectralTempo, NoCandidateGivesNoTempo) {
  // Too short for any lag (needs more than 2 x 60 frames), silent, or no lag range at all.
  for (const auto& [onset, fpm] :
       {std::pair{impulses(120, 60), 12000.0}, std::pair{std::vector<double>(5000, 0.0), 12000.0},
        std::pair{impulses(5000, 60), 0.0}}) {
    std::vector<std::string> lines;
    const auto tempo = estimate_spectral_bpm(onset, fpm, LineSink(&lines));
    EXPECT_FALSE(tempo.bpm.has_value());
    EXPECT_EQ(tempo.confidence, 0.0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ZELVO SPECTRAL BPM: bpm=none confidence=0.0000");
  }
}

TEST(SpectralTempo, HalfTimeIsDoubledFromSixtyUpToNinety) {
  EXPECT_EQ(unfold_half_time(60.0), 120.0);
  EXPECT_EQ(unfold_half_time(90.0), 90.0);
  EXPECT_EQ(unfold_half_time(89.99), 179.98);
  EXPECT_EQ(unfold_half_time(12027.272727272728 / 201), 12027.272727272728 / 201);  // 59.84
  EXPECT_EQ(unfold_half_time(75.5), 151.0);
  // Through the search: impulses every 160 frames at 12000 frames per minute are 75 BPM.
  std::vector<std::string> lines;
  const auto tempo = estimate_spectral_bpm(impulses(6000, 160), 12000.0, LineSink(&lines));
  ASSERT_TRUE(tempo.bpm.has_value());
  EXPECT_EQ(*tempo.bpm, 150.0);
  EXPECT_EQ(lines.at(0).rfind("ZELVO SPECTRAL BPM: bpm=some(150.0) confidence=", 0), 0u);
}

TEST(OnsetPeaks, LocalMaximaAboveTheThreshold) {
  const std::vector<double> onset = {0, 1, 0.5, 0.5, 2, 2, 1, 3};
  // top 3: strong threshold 1.05, weak 0.45; a plateau counts at its first frame; the last
  // frame is never a peak.
  EXPECT_EQ(find_onset_peaks(onset, kStrongPeakFraction), (std::vector<std::size_t>{4}));
  EXPECT_EQ(find_onset_peaks(onset, kWeakPeakFraction), (std::vector<std::size_t>{1, 4}));
  // A NaN neighbour fails the comparison; NaN is skipped for the maximum.
  EXPECT_TRUE(find_onset_peaks(std::vector<double>{0, kNaN, 1, 0}, kWeakPeakFraction).empty());
  EXPECT_EQ(find_onset_peaks(std::vector<double>{0, 1, 0, kNaN, 0}, kWeakPeakFraction),
            (std::vector<std::size_t>{1}));
  EXPECT_TRUE(find_onset_peaks(std::vector<double>(50, 0.0), kWeakPeakFraction).empty());
  EXPECT_TRUE(find_onset_peaks(std::vector<double>{0, 5}, kWeakPeakFraction).empty());
}

TEST(OnsetPeaks, IntervalRegularity) {
  using P = std::vector<std::size_t>;
  EXPECT_FALSE(interval_regularity(P{0, 10}).has_value());
  EXPECT_EQ(interval_regularity(P{0, 10, 20, 30}), 1.0);
  EXPECT_DOUBLE_EQ(*interval_regularity(P{0, 10, 30}), 1.0 - 5.0 / 15.0);
  EXPECT_EQ(interval_regularity(P{0, 1, 2, 3, 103}), 0.0);  // deviation above the mean
}

TEST(SignalHelpers, WindowAndDifferences) {
  const auto w = hann_window(2048);
  ASSERT_EQ(w.size(), 2048u);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_NEAR(w[2047], 0.0, 1e-15);
  EXPECT_NEAR(w[1023], w[1024], 1e-12);
  EXPECT_EQ(w[1023], 0.5 - 0.5 * std::cos((1023.0 * (2.0 * std::numbers::pi)) / 2047.0));
  EXPECT_EQ(hann_window(3), (std::vector<double>{0.0, 1.0, 0.0}));

  const auto in =
      windowed_fft_input(std::vector<float>{0.5f, -1.0f, 2.0f}, std::vector<double>{1.0, 0.25});
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0], std::complex<double>(0.5, 0.0));
  EXPECT_EQ(in[1], std::complex<double>(-0.25, 0.0));

  EXPECT_EQ(subtract_mean(std::vector<double>{1.0, 3.0}, 2.0), (std::vector<double>{-1.0, 1.0}));
  const auto rd = rectified_difference(std::vector<double>{1.0, 3.0, 2.0, kNaN, 5.0});
  EXPECT_EQ(rd, (std::vector<double>{2.0, 0.0, 0.0, 0.0}));
  EXPECT_TRUE(rectified_difference(std::vector<double>{1.0}).empty());
  EXPECT_EQ(position_intervals(std::vector<std::size_t>{3, 7, 20}),
            (std::vector<double>{4.0, 13.0}));
  EXPECT_TRUE(position_intervals(std::vector<std::size_t>{3}).empty());
}

TEST(NumericHelpers, NanLastOrderAndLagSums) {
  std::vector<double> v{3.0, kNaN, 1.0, kNaN, -0.5, 2.0};
  std::sort(v.begin(), v.end(), ascending_nan_last);
  EXPECT_EQ((std::vector<double>(v.begin(), v.begin() + 4)),
            (std::vector<double>{-0.5, 1.0, 2.0, 3.0}));
  EXPECT_TRUE(std::isnan(v[4]) && std::isnan(v[5]));
  EXPECT_FALSE(ascending_nan_last(kNaN, kNaN));
  EXPECT_FALSE(ascending_nan_last(kNaN, 1.0));
  EXPECT_TRUE(ascending_nan_last(1.0, kNaN));

  struct Case {
    std::size_t lag;
    double cross, early, late;
  };
  const std::vector<double> x{1.0, 2.0, 3.0, 4.0};
  for (const Case& c : {Case{0, 30.0, 30.0, 30.0}, Case{1, 20.0, 14.0, 29.0},
                        Case{3, 4.0, 1.0, 16.0}, Case{4, 0.0, 0.0, 0.0}, Case{9, 0.0, 0.0, 0.0}}) {
    const LagSums s = lag_sums(x, c.lag);
    EXPECT_EQ(s.cross, c.cross) << c.lag;
    EXPECT_EQ(s.early, c.early) << c.lag;
    EXPECT_EQ(s.late, c.late) << c.lag;
  }
}

}  // namespace
}  // namespace zelvo::analysis
