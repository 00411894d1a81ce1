#include "analysis/analysis.hpp"

#include <algorithm>
#include <deque>
#include <vector>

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

namespace {

// The onset curve's blocks computed while the file is still decoding: a block is handed to the
// workers as soon as the samples of its last frame are there, and the rest is made once the
// whole signal is known. The blocks and their frames are the same as in one pass over the
// whole signal, so the curve is the same bits.
class OnsetStream final : public DecodeObserver {
 public:
  explicit OnsetStream(Workers& workers) : workers_(workers), batch_(workers) {}

  void decoded(std::span<const float> samples, std::uint32_t sample_rate) override {
    if (hop_ == 0) hop_ = onset_hop(sample_rate);
    for (;;) {
      const std::size_t first = blocks_.size() * kOnsetBlockFrames;
      const std::size_t end = (first + kOnsetBlockFrames - 1) * hop_ + 2048;
      if (end > samples.size()) return;
      std::vector<double>& block = blocks_.emplace_back(kOnsetBlockFrames);
      batch_.submit([this, data = samples.data(), first, &block] {
        flux_.block(data, hop_, first, first + kOnsetBlockFrames, block.data());
      });
    }
  }

  // Blocks already handed out stop reading the old buffer before it goes.
  void moving() override { batch_.wait(); }

  // The onset curve of the whole signal, whose hop is the one seen while decoding.
  std::vector<double> finish(std::span<const float> samples) {
    batch_.wait();
    const std::size_t frames = onset_frame_count(samples.size(), hop_);
    std::vector<double> flux(frames);
    std::size_t done = 0;
    for (const auto& block : blocks_) {
      std::copy(block.begin(), block.end(), flux.begin() + done);
      done += block.size();
    }
    const std::size_t rest = (frames - done + kOnsetBlockFrames - 1) / kOnsetBlockFrames;
    workers_.for_each(rest, [&](std::size_t b) {
      const std::size_t first = done + b * kOnsetBlockFrames;
      const std::size_t last = std::min(frames, first + kOnsetBlockFrames);
      flux_.block(samples.data(), hop_, first, last, flux.data() + first);
    });
    return onset_from_flux(flux);
  }

 private:
  Workers& workers_;
  OnsetFlux flux_;
  std::size_t hop_ = 0;
  std::deque<std::vector<double>> blocks_;  // stay in place while the workers fill them
  Workers::Batch batch_;                    // last: finished before the blocks go
};

std::expected<TrackAnalysis, std::string> analyse_decoded(std::span<const float> samples,
                                                          std::uint32_t sample_rate,
                                                          const LineSink& sink, Workers& workers,
                                                          OnsetStream* stream);

}  // namespace

std::expected<TrackAnalysis, std::string> analyse_file(const std::string& path,
                                                       const LineSink& sink, Workers& workers) {
  OnsetStream stream(workers);
  auto signal = decode_to_mono(path, &stream);
  if (!signal) return std::unexpected(std::move(signal.error()));
  return analyse_decoded(signal->samples, signal->sample_rate, sink, workers, &stream);
}

std::expected<TrackAnalysis, std::string> analyse_signal(std::span<const float> samples,
                                                         std::uint32_t sample_rate,
                                                         const LineSink& sink, Workers& workers) {
  return analyse_decoded(samples, sample_rate, sink, workers, nullptr);
}

namespace {

std::expected<TrackAnalysis, std::string> analyse_decoded(std::span<const float> samples,
                                                          std::uint32_t sample_rate,
                                                          const LineSink& sink, Workers& workers,
                                                          OnsetStream* stream) {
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
        if (gate) {
          onset = stream != nullptr
                      ? stream->finish(samples)
                      : spectral_onset_curve(samples, onset_hop(sample_rate), workers);
        }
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

}  // namespace
}  // namespace zelvo::analysis
