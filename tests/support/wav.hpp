// WAV files written byte by byte for the tests and benchmarks: a canonical 44-byte header around
// sample bytes the caller makes, so each fixture states its exact format and values.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelvo::testing {

struct WavFormat {
  std::uint16_t tag = 1;  // 1 integer PCM, 3 IEEE float
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 44100;
  std::uint16_t bits = 16;
};

// Appends the low `bytes` bytes of `v`, least significant first.
inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A canonical 44-byte-header WAV around `data` (interleaved sample bytes, written as given).
inline void write_wav(const std::filesystem::path& path, const WavFormat& f,
                      const std::string& data) {
  const std::uint32_t block = f.channels * (f.bits / 8);
  std::string header = "RIFF";
  put_le(header, 36 + data.size(), 4);
  header += "WAVEfmt ";
  put_le(header, 16, 4);
  put_le(header, f.tag, 2);
  put_le(header, f.channels, 2);
  put_le(header, f.sample_rate, 4);
  put_le(header, static_cast<std::uint64_t>(f.sample_rate) * block, 4);
  put_le(header, block, 2);
  put_le(header, f.bits, 2);
  header += "data";
  put_le(header, data.size(), 4);
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Sample bytes of integer PCM with `bits` bits (8-bit values are unsigned, as WAV stores them;
// wider ones are two's complement).
inline std::string pcm_bytes(const std::vector<std::int64_t>& values, int bits) {
  std::string out;
  for (const std::int64_t v : values) put_le(out, static_cast<std::uint64_t>(v), bits / 8);
  return out;
}

inline std::string f32_bytes(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) std::memcpy(&out[i * 4], &values[i], 4);
  return out;
}

inline std::string f64_bytes(const std::vector<double>& values) {
  std::string out(values.size() * 8, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) std::memcpy(&out[i * 8], &values[i], 8);
  return out;
}

// Mono float WAV of the given signal.
inline void write_float_wav(const std::filesystem::path& path, const std::vector<float>& x,
                            std::uint32_t sample_rate) {
  write_wav(path, {3, 1, sample_rate, 32}, f32_bytes(x));
}

}  // namespace zelvo::testing
