// The classifier's windows and features: window and frame placement, the average of the five
// windows, silence, the envelope tempo and a rising level.
#include "analysis/genre_features.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "audio_fixtures.hpp"

namespace zelvo::analysis {
namespace {

// classifier_windows spreads five 30 s window starts evenly from 0 to total minus length:
// (7,938,000 - 1,323,000) / 4 = 1,653,750.
TEST(GenreFeatures, WindowAndFramePlacement) {
  // A three-minute track at 44,100 Hz.
  const auto w = classifier_windows(7'938'000, 44100);
  EXPECT_EQ(w.length, 1'323'000u);
  EXPECT_EQ(w.starts, (std::array<std::size_t, 5>{0, 1'653'750, 3'307'500, 4'961'250, 6'615'000}));
  // Centroid frame starts are spread the same way over one window: 1,318,904 = 1,323,000 - 4096
  // and 1,318,904 / 4 = 329,726. A 4096-sample window therefore gives five zero starts.
  EXPECT_EQ(centroid_frame_starts(w.length),
            (std::array<std::size_t, 5>{0, 329'726, 659'452, 989'178, 1'318'904}));
  // The counts fit frames of 1024 samples stepped by 512: (1,323,000 - 1024) / 512 + 1 = 2582.
  // Likewise 1023 samples give no frame and 1024 give one.
  EXPECT_EQ(frame_rms(std::vector<float>(w.length, 0.0f), 512).size(), 2582u);
  // Thirty seconds or less: five times the whole track.
  const auto short_track = classifier_windows(30 * 44100, 44100);
  EXPECT_EQ(short_track.length, 30u * 44100);
  EXPECT_EQ(short_track.starts, (std::array<std::size_t, 5>{}));
  EXPECT_EQ(centroid_frame_starts(4096), (std::array<std::size_t, 5>{}));
  EXPECT_TRUE(frame_rms(std::vector<float>(1023, 1.0f), 512).empty());
  EXPECT_EQ(frame_rms(std::vector<float>(1024, 0.5f), 512), (std::vector<double>{0.5}));
}

TEST(GenreFeatures, EnvelopeTempoCandidates) {
  // The lag is 6000 / BPM rounded to nearest: 6000 / 70 = 85.7 gives 86, and 6000 / 180 = 33.3
  // gives 33.
  EXPECT_EQ(candidate_lag(6000.0, 70), 86u);
  EXPECT_EQ(candidate_lag(6000.0, 96), 63u);  // 62.5, halves away from zero
  EXPECT_EQ(candidate_lag(6000.0, 180), 33u);
}

// Bass bursts every `period` samples over quiet noise.
std::vector<float> bursts(std::size_t n, std::size_t period, std::uint32_t sr) {
  std::vector<float> x(n);
  // The fixed seed makes the noise, and so every expected value, repeat.
  zelvo::testing::Noise noise(21);
  for (std::size_t i = 0; i < n; ++i) {
    // The phase restarts every period, so each burst is a 60 Hz sine decaying as exp(-20 t) from
    // its start, laid over noise scaled by 0.01.
    const std::size_t at = i % period;
    const double t = static_cast<double>(at) / sr;
    x[i] = 0.01f * noise.next() +
           static_cast<float>(0.8 * std::exp(-t * 20.0) * std::sin(2 * std::numbers::pi * 60 * t));
  }
  return x;
}

TEST(GenreFeatures, EnvelopeTempoOfBurstsEvery63Frames) {
  // 63 envelope frames of 441 samples: the lag of 96 (and 95) BPM.
  const auto f = extract_genre_features(bursts(10 * 44100, 63 * 441, 44100), 44100);
  ASSERT_TRUE(f.has_value());
  // The BPM comes from the lag itself, 6000 / 63, not from the candidate 96 that rounds to that
  // lag.
  EXPECT_EQ(f->bpm, 6000.0 / 63);  // 95.23809523809524
  EXPECT_GT(f->kick_strength, 0.5);
  EXPECT_GT(f->bass_energy, 50.0);
  EXPECT_GT(f->beat_regularity, 0.0);
}

TEST(GenreFeatures, SilenceGivesZeroEverywhere) {
  const auto f = extract_genre_features(std::vector<float>(2 * 44100, 0.0f), 44100);
  ASSERT_TRUE(f.has_value());
  // kGenreFeatureFields pairs each field's name with a pointer to member, so one loop checks every
  // feature.
  for (const auto& field : kGenreFeatureFields) EXPECT_EQ((*f).*field.member, 0.0) << field.name;
}

TEST(GenreFeatures, NoSampleRate) {
  // A sample rate of 0 yields an error text instead of features.
  const auto f = extract_genre_features(std::vector<float>(500, 0.1f), 0);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), "Keine gueltigen Audiodaten.");
}

TEST(GenreFeatures, AverageOfFiveWindows) {
  // 40 s at 8 kHz: windows of 30 s starting every 2.5 s.
  const std::uint32_t sr = 8000;
  auto x = bursts(40 * sr, 5000, sr);
  // A gain rising from 0.5 to 1.5 gives each window a different RMS, so energy_variation across
  // windows is nonzero.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] *= 0.5f + static_cast<float>(i) / x.size();
  const auto w = classifier_windows(x.size(), sr);
  EXPECT_EQ(w.starts, (std::array<std::size_t, 5>{0, 20000, 40000, 60000, 80000}));
  std::vector<GenreFeatures> each;
  for (const std::size_t start : w.starts) {
    each.push_back(window_genre_features(std::span<const float>(x).subspan(start, w.length), sr));
    // A single window leaves energy_variation at 0; only the combined result fills it.
    EXPECT_EQ(each.back().energy_variation, 0.0);
  }
  const auto f = extract_genre_features(x, sr);
  ASSERT_TRUE(f.has_value());
  for (const auto& field : kGenreFeatureFields) {
    if (field.member == &GenreFeatures::energy_variation) continue;
    double expected = 0.0;
    // Each window's value is divided by 5 and summed in window order. The exact comparison
    // requires that same order and rounding.
    for (const auto& one : each) expected += one.*field.member / 5.0;
    EXPECT_EQ((*f).*field.member, expected) << field.name;
  }
  double spread = 0.0;
  for (const auto& one : each) spread += (one.rms - f->rms) * (one.rms - f->rms);
  // This is the population standard deviation of the five window RMS values around the averaged
  // RMS.
  EXPECT_EQ(f->energy_variation, std::sqrt(spread / 5.0));
  EXPECT_GT(f->energy_variation, 0.0);

  // Up to 30 s every window is the whole track: the average is that window's value.
  const std::span<const float> short_track = std::span<const float>(x).first(10 * sr);
  const auto whole = window_genre_features(short_track, sr);
  const auto averaged = extract_genre_features(short_track, sr);
  ASSERT_TRUE(averaged.has_value());
  for (const auto& field : kGenreFeatureFields) {
    // Five equal values each divided by 5 and summed need not return the value exactly. Hence a
    // relative 1e-15 tolerance, plus 1e-18 for fields that are zero.
    EXPECT_NEAR(averaged.value().*field.member, whole.*field.member,
                1e-15 * std::fabs(whole.*field.member) + 1e-18)
        << field.name;
  }
}

TEST(GenreFeatures, RisingLevel) {
  std::vector<float> x(3 * 8000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) / x.size();
  const auto f = window_genre_features(x, 8000);
  const auto r = frame_rms(x, 512);
  EXPECT_GT(f.bass_pulse, 0.0);
  EXPECT_GT(f.onset_strength, 0.0);
  // For a rising ramp the dynamic range is the last 512-frame RMS minus the first.
  EXPECT_EQ(f.dynamic_range, r.back() - r.front());
}

}  // namespace
}  // namespace zelvo::analysis
