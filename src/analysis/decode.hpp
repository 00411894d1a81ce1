// Decoding of one audio file into the mono signal every stage reads: 32-bit floats at the
// file's own sample rate, full scale +-1, one value per frame. No resampling, no trimming of
// encoder delay or padding.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zelvo::analysis {

struct MonoSignal {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

inline constexpr const char* kNoAudioTrack = "Keine unterstuetzte Audiospur gefunden.";
inline constexpr const char* kNoSampleRate = "Keine Sample-Rate gefunden.";

// The signal and its sample rate, or the error text (the OS's, FFmpeg's, or one of the fixed
// texts above). The file is closed before this returns.
std::expected<MonoSignal, std::string> decode_to_mono(const std::string& path);

}  // namespace zelvo::analysis
