// The entry of the audio analysis engine: one audio file in, one TrackAnalysis record or one
// error text out. Decodes the whole file to mono, then runs the stages in a fixed order and
// writes their diagnostic lines ("ZELVO ...") to standard output, one whole line per write.
// Keeps no state between calls; several analyses may run at once on different threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "analysis/diagnostics.hpp"
#include "analysis/workers.hpp"

namespace zelvo::analysis {

struct TrackAnalysis {
  std::optional<double> bpm;
  std::optional<std::string> track_key;  // never produced: there is no key detection
  std::optional<std::string> genre;      // "TECHNO" or "HOUSE"
  std::optional<std::string> subgenre;   // present exactly when genre is
  double duration_seconds = 0.0;
  double energy = 0.0;
  double drive = 0.0;
  double brightness = 0.0;
  double bass = 0.0;
  double dna_darkness = 0.0;
  double dna_punch = 0.0;
  double dna_groove = 0.0;
  double dna_atmosphere = 0.0;
  double analysis_confidence = 0.0;
  std::optional<std::string> sonic_character;
};

inline constexpr const char* kNoAudioDecoded = "Keine Audiodaten dekodiert.";
inline constexpr const char* kTrackTooShort = "Track ist zu kurz fuer die Analyse.";

// The stages after decoding run on the engine's workers (Workers::shared() unless given);
// records and lines are the same bits at any number of threads.
std::expected<TrackAnalysis, std::string> analyse_file(const std::string& path);
// The same, with the diagnostic lines going to `sink`.
std::expected<TrackAnalysis, std::string> analyse_file(const std::string& path,
                                                       const LineSink& sink,
                                                       Workers& workers = Workers::shared());

// Everything after decoding: the length checks and the stages on a decoded mono signal.
std::expected<TrackAnalysis, std::string> analyse_signal(std::span<const float> samples,
                                                         std::uint32_t sample_rate,
                                                         const LineSink& sink,
                                                         Workers& workers = Workers::shared());

}  // namespace zelvo::analysis
