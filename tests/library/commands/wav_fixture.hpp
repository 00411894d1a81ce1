// A short synthetic track for the analysis command tests: a 16-bit mono WAV with a decaying
// low kick on every beat and a noise hat between them, deterministic from run to run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

namespace zelvo::testing {

inline void write_beat_wav(const std::filesystem::path& path, double seconds = 4.0,
                           double bpm = 128.0, std::uint32_t rate = 44100) {
  const auto n = static_cast<std::uint32_t>(seconds * rate);
  std::string data;
  data.reserve(n * 2);
  const double beat = 60.0 / bpm;
  std::uint32_t noise = 12345;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double since_beat = std::fmod(t, beat);
    const double since_hat = std::fmod(t + beat / 2, beat);
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / (1u << 24) * 2.0 - 1.0;
    const double v =
        0.8 * std::exp(-since_beat * 18.0) * std::sin(2 * std::numbers::pi * 55.0 * since_beat) +
        0.2 * std::exp(-since_hat * 60.0) * white;
    const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    data += static_cast<char>(s & 0xff);
    data += static_cast<char>((s >> 8) & 0xff);
  }
  auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int b = 0; b < bytes; ++b) out += static_cast<char>((v >> (8 * b)) & 0xff);
    return out;
  };
  const std::string header = "RIFF" + le(36 + data.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
                             le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2) +
                             "data" + le(static_cast<std::uint32_t>(data.size()), 4);
  std::ofstream out(path, std::ios::binary);
  out << header << data;
}

}  // namespace zelvo::testing
