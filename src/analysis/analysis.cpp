#include "analysis/analysis.hpp"

#include "analysis/decode.hpp"
#include "analysis/genre_features.hpp"
#include "analysis/genre_models.hpp"
#include "analysis/groove.hpp"
#include "analysis/measures.hpp"
#include "analysis/tempo.hpp"

namespace zelvo::analysis {

std::expected<TrackAnalysis, std::string> analyse_file(const std::string& path) {
  return analyse_file(path, LineSink());
}

std::expected<TrackAnalysis, std::string> analyse_file(const std::string& path,
                                                       const LineSink& sink) {
  auto signal = decode_to_mono(path);
  if (!signal) return std::unexpected(std::move(signal.error()));
  return analyse_signal(signal->samples, signal->sample_rate, sink);
}

std::expected<TrackAnalysis, std::string> analyse_signal(std::span<const float> samples,
                                                         std::uint32_t sample_rate,
                                                         const LineSink& sink) {
  if (samples.empty()) return std::unexpected(std::string(kNoAudioDecoded));
  if (samples.size() < sample_rate) return std::unexpected(std::string(kTrackTooShort));

  TrackAnalysis result;

  // Classifier stage: genre, subgenre and sonic character from the five windows. A failure
  // is reported in its line and leaves the three absent; the analysis goes on.
  if (const auto features = extract_genre_features(samples, sample_rate)) {
    Classification c = classify(*features, sink);
    result.genre = std::move(c.genre);
    result.subgenre = std::move(c.subgenre);
    result.sonic_character = std::move(c.sonic_character);
  } else {
    sink.write("ZELVO INDEPENDENT GENRE ERROR: " + features.error());
  }

  const LevelMeasures levels = measure_levels(samples, sample_rate);
  result.duration_seconds = levels.duration_seconds;
  result.bass = levels.bass;
  result.energy = levels.energy;
  result.brightness = levels.brightness;
  result.dna_darkness = levels.dna_darkness;

  RhythmMeasures rhythm = below_gate_rhythm_measures();
  if (passes_frame_gate(samples.size(), sample_rate)) {
    const OnsetAnalysis onsets = analyse_onsets(samples, sample_rate, sink);
    result.bpm = onsets.bpm;
    result.dna_groove = analyse_groove(onsets, sink);
    rhythm = derive_rhythm_measures(onsets, levels.duration_seconds, levels.dna_darkness);
  }
  result.drive = rhythm.drive;
  result.dna_punch = rhythm.dna_punch;
  result.dna_atmosphere = rhythm.dna_atmosphere;
  result.analysis_confidence = rhythm.analysis_confidence;
  return result;
}

}  // namespace zelvo::analysis
