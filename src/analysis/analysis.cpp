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
                                                       const LineSink& sink, Workers& workers) {
  auto signal = decode_to_mono(path);
  if (!signal) return std::unexpected(std::move(signal.error()));
  return analyse_signal(signal->samples, signal->sample_rate, sink, workers);
}

std::expected<TrackAnalysis, std::string> analyse_signal(std::span<const float> samples,
                                                         std::uint32_t sample_rate,
                                                         const LineSink& sink, Workers& workers) {
  if (samples.empty()) return std::unexpected(std::string(kNoAudioDecoded));
  if (samples.size() < sample_rate) return std::unexpected(std::string(kTrackTooShort));

  // The three heavy parts read only the signal and write no line, so they run side by side:
  // the onset curve (the largest, first), the classifier's five windows and the level
  // measures. Everything that writes a line runs afterwards, on this thread, in stage order.
  const bool gate = passes_frame_gate(samples.size(), sample_rate);
  std::vector<double> onset;
  std::expected<GenreFeatures, std::string> features;
  LevelMeasures levels;
  workers.for_each(3, [&](std::size_t part) {
    switch (part) {
      case 0:
        if (gate) onset = spectral_onset_curve(samples, onset_hop(sample_rate), workers);
        break;
      case 1:
        features = extract_genre_features(samples, sample_rate, workers);
        break;
      default:
        levels = measure_levels(samples, sample_rate);
        break;
    }
  });

  TrackAnalysis result;

  // Classifier stage: genre, subgenre and sonic character from the five windows. A failure
  // is reported in its line and leaves the three absent; the analysis goes on.
  if (features) {
    Classification c = classify(*features, sink);
    result.genre = std::move(c.genre);
    result.subgenre = std::move(c.subgenre);
    result.sonic_character = std::move(c.sonic_character);
  } else {
    sink.write("ZELVO INDEPENDENT GENRE ERROR: " + features.error());
  }

  result.duration_seconds = levels.duration_seconds;
  result.bass = levels.bass;
  result.energy = levels.energy;
  result.brightness = levels.brightness;
  result.dna_darkness = levels.dna_darkness;

  RhythmMeasures rhythm = below_gate_rhythm_measures();
  if (gate) {
    const OnsetAnalysis onsets = analyse_onset_curve(std::move(onset), sample_rate, sink, workers);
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
