// Decoding of one audio file into the mono signal every stage reads: 32-bit floats at the
// file's own sample rate, full scale +-1, one value per frame. No resampling, no trimming of
// encoder delay or padding.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace zelvo::analysis {

struct MonoSignal {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

inline constexpr const char* kNoAudioTrack = "Keine unterstuetzte Audiospur gefunden.";
inline constexpr const char* kNoSampleRate = "Keine Sample-Rate gefunden.";

// Told as the signal grows, so that work on its beginning can start while the rest of the
// file is decoded.
class DecodeObserver {
 public:
  virtual ~DecodeObserver() = default;
  // The samples decoded so far, after each packet. They stay where they are until moving().
  virtual void decoded(std::span<const float> samples, std::uint32_t sample_rate) = 0;
  // The signal is about to move to a larger buffer: nothing may read the old one after this
  // returns.
  virtual void moving() = 0;
};

// The signal and its sample rate, or the error text (the OS's, FFmpeg's, or one of the fixed
// texts above). The file is closed before this returns.
std::expected<MonoSignal, std::string> decode_to_mono(const std::string& path,
                                                      DecodeObserver* observer = nullptr);

}  // namespace zelvo::analysis
