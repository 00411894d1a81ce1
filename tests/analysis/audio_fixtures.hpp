// Audio fixtures for the analysis tests: synthetic signals, WAV files of them, and compressed
// files made from those with the ffmpeg command-line tool.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "support/wav.hpp"

namespace zelvo::testing {

// Deterministic noise in [-1, 1).
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  float next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>(state_ >> 8) * 0x1p-23f - 1.0f;
  }

 private:
  std::uint32_t state_;
};

// Four-on-the-floor kick drum at `bpm`: a falling sine burst with a short click on each beat,
// over quiet noise so that no stretch is digitally silent.
inline std::vector<float> kick_pattern(double bpm, std::uint32_t sample_rate, double seconds) {
  const auto n = static_cast<std::size_t>(seconds * sample_rate);
  std::vector<float> x(n);
  Noise noise(7);
  for (std::size_t i = 0; i < n; ++i) x[i] = 0.002f * noise.next();
  const double beat = 60.0 / bpm * sample_rate;
  const auto kick_len = static_cast<std::size_t>(0.2 * sample_rate);
  for (double start = 0.0; start < static_cast<double>(n); start += beat) {
    const auto s = static_cast<std::size_t>(start);
    double phase = 0.0;
    for (std::size_t j = 0; j < kick_len && s + j < n; ++j) {
      const double t = static_cast<double>(j) / sample_rate;
      const double freq = 50.0 + 100.0 * std::exp(-t * 30.0);
      phase += 2.0 * std::numbers::pi * freq / sample_rate;
      double v = 0.8 * std::exp(-t * 12.0) * std::sin(phase);
      if (j < sample_rate / 500) v += 0.3 * noise.next();
      x[s + j] += static_cast<float>(v);
    }
  }
  return x;
}

inline bool ffmpeg_available() {
  static const bool available = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return available;
}

// Runs `ffmpeg -y -loglevel error <args>`; true on success.
inline bool run_ffmpeg(const std::string& args) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
  return std::system(cmd.c_str()) == 0;
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace zelvo::testing

#define ZELVO_REQUIRE_FFMPEG()                                                                    \
  do {                                                                                            \
    if (!::zelvo::testing::ffmpeg_available())                                                    \
      GTEST_SKIP() << "the ffmpeg command-line tool is not installed (see scripts/install-deps)"; \
  } while (0)
