// Decoding to mono: sample conversions, mixdown, the stream and hint choices, damaged input
// and the error texts.
#include "analysis/decode.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "analysis/analysis.hpp"
#include "audio_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::analysis {
namespace {

using zelvo::testing::quoted;
using zelvo::testing::run_ffmpeg;
using zelvo::testing::TempDir;
using zelvo::testing::WavFormat;
using zelvo::testing::write_wav;

// On failure it records a non-fatal failure and returns an empty vector, so the caller's size
// assertion fails next instead of reading a missing value. error() is evaluated only when there is
// no value.
std::vector<float> decode_ok(const std::filesystem::path& path) {
  auto r = decode_to_mono(path.string());
  EXPECT_TRUE(r.has_value()) << path << ": " << (r ? "" : r.error());
  return r ? r->samples : std::vector<float>{};
}

// The WavFormat braces give {format tag, channels, rate, bits}: tag 1 is integer PCM and 3 is IEEE
// float, following the WAV format tags.
struct ConversionCase {
  const char* name;
  WavFormat format;
  std::string data;
  std::vector<float> expected;
};

TEST(DecodeToMono, ConvertsEachSampleFormat) {
  using zelvo::testing::f32_bytes;
  using zelvo::testing::f64_bytes;
  using zelvo::testing::pcm_bytes;
  // 1e-30 is a normal float and must come back unchanged, with no flush to zero.
  const float tiny = 1e-30f;
  const std::vector<ConversionCase> cases = {
      {"u8",
       {1, 1, 8000, 8},
       pcm_bytes({0, 128, 255, 1}, 8),
       {-1.0f, 0.0f, 0.9921875f, -0.9921875f}},
      {"s16",
       {1, 1, 8000, 16},
       pcm_bytes({-32768, 0, 16384, 32767}, 16),
       {-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}},
      {"s24",
       {1, 1, 8000, 24},
       pcm_bytes({-8388608, 8388607, 1, -2}, 24),
       {-1.0f, 8388607.0f * 0x1p-23f, 0x1p-23f, -0x1p-22f}},
      // 2147483647 * 2^-31 is just below 1 in double and rounds to 1.0f when narrowed.
      {"s32",
       {1, 1, 8000, 32},
       pcm_bytes({-2147483648LL, 2147483647, 1, 1 << 20}, 32),
       {-1.0f, 1.0f, 0x1p-31f, 0x1p-11f}},
      {"f32", {3, 1, 8000, 32}, f32_bytes({0.1f, -0.7f, tiny, 1.5f}), {0.1f, -0.7f, tiny, 1.5f}},
      {"f64",
       {3, 1, 8000, 64},
       f64_bytes({0.1, 1.0 / 3.0, -2.0, 1e-300}),
       {static_cast<float>(0.1), static_cast<float>(1.0 / 3.0), -2.0f, 0.0f}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir / (std::string(c.name) + ".wav");
    write_wav(path, c.format, c.data);
    const auto got = decode_ok(path);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Exact equality: each conversion is a fixed scale with no dithering.
      EXPECT_EQ(got[i], c.expected[i]) << c.name << " sample " << i;
    }
  }
}

TEST(DecodeToMono, MixesChannelsInSinglePrecision) {
  TempDir dir;
  // Stereo: (left + right) / 2 per frame.
  write_wav(dir / "stereo.wav", {1, 2, 8000, 16},
            zelvo::testing::pcm_bytes({32767, -32768, 16384, 16384, -2, 1}, 16));
  const auto stereo = decode_ok(dir / "stereo.wav");
  ASSERT_EQ(stereo.size(), 3u);
  // The first frame is (32767/32768 + (−1)) / 2. The second frame is (0.5 + 0.5) / 2 = 0.5.
  EXPECT_EQ(stereo[0], (32767.0f / 32768.0f - 1.0f) / 2.0f);
  EXPECT_EQ(stereo[1], 0.5f);
  EXPECT_EQ(stereo[2], (-2.0f / 32768.0f + 1.0f / 32768.0f) / 2.0f);

  // Three channels where single and double precision differ: 1 + 2^-24 rounds to 1 in
  // single precision twice over, so the frame is 1/3 in single precision; the exact sum
  // (1 + 2^-23) / 3 would round to the next float up.
  const float a = 1.0f, b = 0x1p-24f;
  write_wav(dir / "three.wav", {3, 3, 8000, 32}, zelvo::testing::f32_bytes({a, b, b}));
  const auto three = decode_ok(dir / "three.wav");
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0], 1.0f / 3.0f);
  EXPECT_NE(three[0], static_cast<float>((1.0 + 0x1p-23) / 3.0));
}

TEST(DecodeToMono, PlanarBlocksMixLikeInterleavedOnes) {
  ZELVO_REQUIRE_FFMPEG();
  TempDir dir;
  zelvo::testing::Noise noise(3);
  std::vector<std::int64_t> values;
  // 8000 values make 4000 stereo frames at 8000 Hz.
  for (int i = 0; i < 2 * 4000; ++i) {
    values.push_back(static_cast<std::int64_t>(noise.next() * 8388607.0f));
  }
  write_wav(dir / "s24.wav", {1, 2, 8000, 24}, zelvo::testing::pcm_bytes(values, 24));
  std::vector<std::int64_t> values16;
  // Drops the low 8 bits so the 16-bit file carries the same signal at the lower depth.
  for (const auto v : values) values16.push_back(v >> 8);
  write_wav(dir / "s16.wav", {1, 2, 8000, 16}, zelvo::testing::pcm_bytes(values16, 16));
  ASSERT_TRUE(run_ffmpeg("-i " + quoted(dir / "s24.wav") + " -c:a pcm_s24le_planar " +
                         quoted(dir / "s24p.nut")));
  ASSERT_TRUE(run_ffmpeg("-i " + quoted(dir / "s16.wav") + " -c:a pcm_s16le_planar " +
                         quoted(dir / "s16p.nut")));
  // After ffmpeg converts them to planar layout in NUT files, the mix must equal the interleaved
  // WAV sample for sample.
  EXPECT_EQ(decode_ok(dir / "s24p.nut"), decode_ok(dir / "s24.wav"));
  EXPECT_EQ(decode_ok(dir / "s16p.nut"), decode_ok(dir / "s16.wav"));
}

TEST(DecodeToMono, KeepsEncoderDelayAndPadding) {
  ZELVO_REQUIRE_FFMPEG();
  TempDir dir;
  const std::size_t n = 44100;
  zelvo::testing::write_float_wav(dir / "in.wav", zelvo::testing::kick_pattern(120, 44100, 1.0),
                                  44100);
  ASSERT_TRUE(run_ffmpeg("-i " + quoted(dir / "in.wav") + " -c:a libmp3lame -b:a 320k " +
                         quoted(dir / "out.mp3")));
  ASSERT_TRUE(run_ffmpeg("-i " + quoted(dir / "in.wav") + " -c:a aac -b:a 192k " +
                         quoted(dir / "out.m4a")));
  // MP3: whole 1152-sample frames, the encoder's delay of 1105 samples kept in front.
  const auto mp3 = decode_ok(dir / "out.mp3");
  // The decoder trims neither delay nor padding, so the count is whole frames and at least input
  // plus delay.
  EXPECT_EQ(mp3.size() % 1152, 0u);
  EXPECT_GE(mp3.size(), n + 1105);
  // AAC in MP4: whole 1024-sample frames including the 1024 priming samples.
  const auto m4a = decode_ok(dir / "out.m4a");
  EXPECT_EQ(m4a.size() % 1024, 0u);
  EXPECT_GE(m4a.size(), n + 1024);
}

TEST(DecodeToMono, DecodesOnlyTheDefaultAudioStream) {
  ZELVO_REQUIRE_FFMPEG();
  TempDir dir;
  zelvo::testing::write_float_wav(dir / "first.wav", zelvo::testing::kick_pattern(120, 8000, 1.0),
                                  8000);
  std::vector<float> loud(3 * 16000);
  zelvo::testing::Noise noise(11);
  for (auto& v : loud) v = noise.next();
  zelvo::testing::write_float_wav(dir / "second.wav", loud, 16000);
  ASSERT_TRUE(run_ffmpeg("-i " + quoted(dir / "first.wav") + " -i " + quoted(dir / "second.wav") +
                         " -map 0 -map 1 -c:a pcm_f32le " + quoted(dir / "two.mka")));
  auto r = decode_to_mono((dir / "two.mka").string());
  ASSERT_TRUE(r.has_value()) << r.error();
  // The result has the first stream's rate and exactly its samples. The loud 16 kHz stream is
  // neither mixed in nor substituted.
  EXPECT_EQ(r->sample_rate, 8000u);
  EXPECT_EQ(r->samples, decode_ok(dir / "first.wav"));
}

TEST(DecodeToMono, DamagedPacketsLoseOnlyTheirOwnSamples) {
  TempDir dir;
  // Stereo 16-bit: the demuxer reads 4096-byte packets, so 2 bytes past 20 full packets make a
  // last packet shorter than one frame, which the decoder rejects.
  std::string data;
  for (int i = 0; i < 4096 * 20 / 2; ++i) data += std::string("\x00\x10", 2);
  write_wav(dir / "last.wav", {1, 2, 8000, 16}, data + std::string("\x01\x02", 2));
  const auto last = decode_ok(dir / "last.wav");
  // 20 full packets of 4096 bytes at 4 bytes per stereo frame make 20480 frames. The two trailing
  // bytes are dropped.
  EXPECT_EQ(last.size(), 4096u * 20 / 4);
  // Both channels of the filler frame are equal, so the mono mix is the single-channel value.
  EXPECT_EQ(last.back(), 0.125f);
  std::vector<std::string> lines;
  // The rejected packet does not stop analysis of the rest.
  EXPECT_TRUE(analyse_file((dir / "last.wav").string(), LineSink(&lines)).has_value());

  // Every packet damaged: nothing decoded.
  write_wav(dir / "all.wav", {1, 2, 8000, 16}, std::string("\x01\x02", 2));
  // A file whose only packet is rejected still decodes successfully, to zero samples. Analysis
  // then reports the no-data text.
  auto all = decode_to_mono((dir / "all.wav").string());
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->samples.empty());
  const auto analysed = analyse_file((dir / "all.wav").string(), LineSink(&lines));
  ASSERT_FALSE(analysed.has_value());
  EXPECT_EQ(analysed.error(), "Keine Audiodaten dekodiert.");
}

// Offset of the ADTS frame with the given index: each header carries its frame's length.
std::size_t adts_frame_offset(const std::string& bytes, std::size_t index) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes.at(at + k)); };
    EXPECT_EQ(b(0), 0xff);
    // Bits 1–0 of byte 3 give length bits 12–11, byte 4 gives bits 10–3, and the top three bits of
    // byte 5 give bits 2–0.
    at += ((b(3) & 3u) << 11) | (b(4) << 3) | (b(5) >> 5);
  }
  return at;
}

TEST(DecodeToMono, AnyDecoderErrorCostsOnlyItsPacket) {
  ZELVO_REQUIRE_FFMPEG();
  TempDir dir;
  zelvo::testing::write_float_wav(dir / "in.wav", zelvo::testing::kick_pattern(120, 44100, 3.0),
                                  44100);
  ASSERT_TRUE(
      run_ffmpeg("-i " + quoted(dir / "in.wav") + " -c:a aac -b:a 128k " + quoted(dir / "in.aac")));
  std::ifstream in(dir / "in.aac", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t intact = decode_ok(dir / "in.aac").size();
  // Frame 60 is deep enough that frames before and after it stay intact.
  const std::size_t frame = adts_frame_offset(bytes, 60);

  // Every bit of one frame's 7-byte header flipped in turn. A broken sync word makes the AAC
  // decoder answer with its own error code rather than "invalid data"; whatever it says, only
  // the frames around the damage may go missing.
  for (int bit = 0; bit < 56; ++bit) {
    std::string damaged = bytes;
    // 0x80 >> (bit % 8) walks each byte from its top bit down, so bits 0–55 cover all seven header
    // bytes.
    damaged[frame + bit / 8] ^= static_cast<char>(0x80 >> (bit % 8));
    const auto path = dir / ("bit" + std::to_string(bit) + ".aac");
    std::ofstream(path, std::ios::binary) << damaged;
    auto r = decode_to_mono(path.string());
    ASSERT_TRUE(r.has_value()) << "bit " << bit << ": " << r.error();
    // Damage must never add samples and may cost at most four 1024-sample frames.
    EXPECT_LE(r->samples.size(), intact) << "bit " << bit;
    EXPECT_GE(r->samples.size(), intact - 4 * 1024) << "bit " << bit;
  }
  std::vector<std::string> lines;
  // Bit 0 sits in the sync byte. Even that damage leaves a file that analyses fully, with a genre.
  const auto analysed = analyse_file((dir / "bit0.aac").string(), LineSink(&lines));
  ASSERT_TRUE(analysed.has_value()) << analysed.error();
  EXPECT_TRUE(analysed->genre.has_value());
}

TEST(DecodeToMono, TruncatedFileKeepsWhatWasDecoded) {
  ZELVO_REQUIRE_FFMPEG();
  TempDir dir;
  zelvo::testing::write_float_wav(dir / "in.wav", zelvo::testing::kick_pattern(120, 44100, 2.0),
                                  44100);
  ASSERT_TRUE(run_ffmpeg("-i " + quoted(dir / "in.wav") + " -c:a libmp3lame -b:a 128k " +
                         quoted(dir / "full.mp3")));
  const auto full = decode_ok(dir / "full.mp3");
  const auto size = std::filesystem::file_size(dir / "full.mp3");
  std::filesystem::copy_file(dir / "full.mp3", dir / "cut.mp3");
  std::filesystem::resize_file(dir / "cut.mp3", size / 2);
  const auto cut = decode_ok(dir / "cut.mp3");
  EXPECT_GT(cut.size(), full.size() / 4);
  EXPECT_LT(cut.size(), full.size());
}

TEST(DecodeToMono, ExtensionIsTheProbeHint) {
  TempDir dir;
  // Headerless 16-bit PCM is recognised by its extension alone (FFmpeg's "sw").
  const std::string zeros(2 * 8000, '\0');
  // Only the final extension of the file name itself counts, and case does not matter: "b.SW" is
  // decoded. Dot-files, trailing dots and a ".sw" directory are not.
  for (const char* name : {"a.sw", "b.SW", "c", ".sw", "d.", "e.sw.", "dir.sw/f"}) {
    std::filesystem::create_directories((dir / name).parent_path());
    // 16000 zero bytes become 8000 16-bit mono samples.
    std::ofstream(dir / name, std::ios::binary) << zeros;
  }
  for (const char* name : {"a.sw", "b.SW"}) {
    auto r = decode_to_mono((dir / name).string());
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
    EXPECT_EQ(r->samples.size(), 8000u) << name;
  }
  for (const char* name : {"c", ".sw", "d.", "e.sw.", "dir.sw/f"}) {
    auto r = decode_to_mono((dir / name).string());
    ASSERT_FALSE(r.has_value()) << name;
    // Without the hint, probing fails with the library's invalid-data text.
    EXPECT_EQ(r.error(), "Invalid data found when processing input") << name;
  }
}

TEST(DecodeToMono, FailureTexts) {
  TempDir dir;
  auto missing = decode_to_mono((dir / "missing.wav").string());
  ASSERT_FALSE(missing.has_value());
  // A missing file reports the system's no-such-file text rather than a text of the program's own.
  EXPECT_EQ(missing.error(), "No such file or directory");

  std::ofstream(dir / "notes") << "just some words, no audio at all\n";
  auto text = decode_to_mono((dir / "notes").string());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Invalid data found when processing input");
  // With an audio extension the hinted demuxer gives up with its own text.
  std::filesystem::copy_file(dir / "notes", dir / "notes.mp3");
  auto hinted = decode_to_mono((dir / "notes.mp3").string());
  ASSERT_FALSE(hinted.has_value());
  // Only non-emptiness is checked, since the wording comes from the hinted demuxer.
  EXPECT_FALSE(hinted.error().empty());

  if (zelvo::testing::ffmpeg_available()) {
    ASSERT_TRUE(run_ffmpeg("-f lavfi -i color=c=black:s=16x16:d=0.2 -c:v ffv1 " +
                           quoted(dir / "video.mkv")));
    auto video = decode_to_mono((dir / "video.mkv").string());
    ASSERT_FALSE(video.has_value());
    // A video-only file has no audio stream and gets the program's own text.
    EXPECT_EQ(video.error(), "Keine unterstuetzte Audiospur gefunden.");

    // A Matroska audio track whose sampling frequency element says 0.
    ASSERT_TRUE(run_ffmpeg("-f lavfi -i sine=d=1:r=8000 -c:a pcm_s16le " + quoted(dir / "a.mka")));
    std::ifstream in(dir / "a.mka", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string rate_element("\xb5\x88\x40\xbf\x40\x00\x00\x00\x00\x00", 10);  // 8000.0
    const auto at = bytes.find(rate_element);
    ASSERT_NE(at, std::string::npos);
    // Keeps the element's first two bytes and zeroes the eight after them, so the stored rate
    // becomes 0 while the file length stays the same.
    bytes.replace(at + 2, 8, std::string(8, '\0'));
    std::ofstream(dir / "rate0.mka", std::ios::binary) << bytes;
    auto no_rate = decode_to_mono((dir / "rate0.mka").string());
    ASSERT_FALSE(no_rate.has_value());
    // Rate 0 is refused here. analyse_signal itself accepts it (see
    // SampleRateZeroPassesTheLengthChecks).
    EXPECT_EQ(no_rate.error(), "Keine Sample-Rate gefunden.");
  }
}

}  // namespace
}  // namespace zelvo::analysis
