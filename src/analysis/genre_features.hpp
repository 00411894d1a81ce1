// The classifier's view of a track: fourteen features measured on five windows of at most 30
// seconds spread over the signal and averaged (tempo and rhythm of the low-passed level
// envelope, low end, spectrum, level), plus the spread of the level between the windows.
// Independent of the whole-track tempo stage: it estimates its own tempo and regularity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "analysis/workers.hpp"

namespace zelvo::analysis {

struct GenreFeatures {
  double bpm = 0.0;
  double beat_regularity = 0.0;
  double kick_strength = 0.0;
  double offbeat_strength = 0.0;
  double bass_energy = 0.0;  // percent
  double bass_pulse = 0.0;
  double spectral_centroid = 0.0;  // Hz
  double spectral_contrast = 0.0;
  double spectral_flux = 0.0;
  double rms = 0.0;
  double onset_strength = 0.0;
  double dynamic_range = 0.0;
  double harmonic_energy = 0.0;
  double energy_variation = 0.0;
};

// The fields in their fixed order with their names (also the keys of the reference profiles).
struct GenreFeatureField {
  const char* name;
  double GenreFeatures::*member;
};
extern const std::array<GenreFeatureField, 14> kGenreFeatureFields;

inline constexpr const char* kNoValidAudio = "Keine gueltigen Audiodaten.";

// The averaged features, or kNoValidAudio for a sample rate of 0.
std::expected<GenreFeatures, std::string> extract_genre_features(
    std::span<const float> samples, std::uint32_t sample_rate,
    Workers& workers = Workers::shared());

// The features of one window (energy_variation 0), as the average is made of; sample_rate > 0.
GenreFeatures window_genre_features(std::span<const float> window, std::uint32_t sample_rate);

// sqrt(mean square) of 1024-sample frames starting every `hop` samples, for every frame that
// fits entirely.
std::vector<double> frame_rms(std::span<const float> samples, std::size_t hop);

// Where the five windows lie: their common length and their starts.
struct ClassifierWindows {
  std::size_t length = 0;
  std::array<std::size_t, 5> starts{};
};
ClassifierWindows classifier_windows(std::size_t n, std::uint32_t sample_rate);

// Starts of the five 4096-sample frames of the spectral centre in a window of `length`.
std::array<std::size_t, 5> centroid_frame_starts(std::size_t length);

// The envelope lag of a candidate tempo: frames per minute / bpm, to the nearest integer
// with halves away from zero.
std::size_t candidate_lag(double frames_per_minute, unsigned bpm);

}  // namespace zelvo::analysis
