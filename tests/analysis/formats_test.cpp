// One file of every kind the engine reads, analysed end to end: integer and float WAV, FLAC,
// MP3, AAC in ADTS and in MP4, Ogg Vorbis and AIFF, mono and stereo, at 44.1, 48, 88.2 and
// 11.025 kHz, with lengths that are not a whole number of anything. Made at test time with the
// ffmpeg command-line tool. In the sanitizer build this is the run that catches misaligned or
// out-of-range reads on frames that start at odd samples (hops of 441 and 55 samples).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/decode.hpp"
#include "audio_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::analysis {
namespace {

using zelvo::testing::quoted;
using zelvo::testing::run_ffmpeg;
using zelvo::testing::TempDir;

struct FileKind {
  const char* name;   // also the file name
  const char* codec;  // ffmpeg's encoder options
  int channels;
  std::uint32_t rate;
  bool lossless;  // every sample comes back, so the length is exact
};

TEST(EveryFileKind, AnalysesEachOne) {
  ZELVO_REQUIRE_FFMPEG();
  const std::vector<FileKind> kinds = {
      {"u8.wav", "-c:a pcm_u8", 1, 11025, true},
      {"s16.wav", "-c:a pcm_s16le", 2, 44100, true},
      {"s24.wav", "-c:a pcm_s24le", 1, 88200, true},
      {"s32.wav", "-c:a pcm_s32le", 2, 48000, true},
      {"f32.wav", "-c:a pcm_f32le", 2, 11025, true},
      {"f64.wav", "-c:a pcm_f64le", 1, 44100, true},
      {"stereo.flac", "-c:a flac", 2, 88200, true},
      {"mono.flac", "-c:a flac", 1, 11025, true},
      {"stereo.mp3", "-c:a libmp3lame -b:a 320k", 2, 44100, false},
      {"mono.mp3", "-c:a libmp3lame -b:a 64k", 1, 11025, false},
      {"stereo.aac", "-c:a aac -b:a 192k", 2, 48000, false},
      {"mono.m4a", "-c:a aac -b:a 128k", 1, 88200, false},
      {"stereo.m4a", "-c:a aac -b:a 128k", 2, 44100, false},
      {"stereo.ogg", "-c:a libvorbis -q:a 4", 2, 88200, false},
      {"mono.ogg", "-c:a libvorbis -q:a 4", 1, 11025, false},
      {"s16.aiff", "-c:a pcm_s16be", 2, 11025, true},
      {"s24.aiff", "-c:a pcm_s24be", 1, 88200, true},
  };
  TempDir dir;
  for (const FileKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // 2.5 seconds and 37 samples: an odd length, enough for the tempo stage and the groove.
    const std::size_t n = kind.rate * 5 / 2 + 37;
    std::vector<float> x = zelvo::testing::kick_pattern(124, kind.rate, 3.0);
    x.resize(n);
    const auto source = dir / ("source-" + std::string(kind.name) + ".wav");
    zelvo::testing::write_float_wav(source, x, kind.rate);
    const auto path = dir / kind.name;
    ASSERT_TRUE(run_ffmpeg("-i " + quoted(source) + " -ac " + std::to_string(kind.channels) + " " +
                           kind.codec + " " + quoted(path)));

    const auto decoded = decode_to_mono(path.string());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->sample_rate, kind.rate);
    if (kind.lossless) {
      EXPECT_EQ(decoded->samples.size(), n);
    } else {
      EXPECT_GE(decoded->samples.size(), n - kind.rate / 10);
    }

    std::vector<std::string> lines;
    const auto result = analyse_file(path.string(), LineSink(&lines));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->genre.has_value());
    EXPECT_TRUE(result->bpm.has_value());
    EXPECT_GT(result->duration_seconds, 2.4);
    EXPECT_GT(result->energy, 0.0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("ZELVO GROOVE ACTIVE DNA: ", 0), 0u) << lines.back();
  }
}

}  // namespace
}  // namespace zelvo::analysis
