// The analysis entry end to end: length checks, stage order and lines, the below-gate
// values, a known tempo, silence through the whole chain, and run-to-run identity.
#include "analysis/analysis.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>

#include "audio_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::analysis {
namespace {

using zelvo::testing::quoted;
using zelvo::testing::TempDir;
using zelvo::testing::write_float_wav;

struct Outcome {
  std::expected<TrackAnalysis, std::string> result;
  std::vector<std::string> lines;
};

Outcome analyse(const std::filesystem::path& path) {
  Outcome run;
  run.result = analyse_file(path.string(), LineSink(&run.lines));
  return run;
}

Outcome analyse(const std::vector<float>& x, std::uint32_t sr) {
  Outcome run;
  run.result = analyse_signal(x, sr, LineSink(&run.lines));
  return run;
}

// The lines of the whole-track measures (tempo and groove), without the classifier's.
std::vector<std::string> measure_lines(const Outcome& run) {
  std::vector<std::string> out;
  for (const auto& line : run.lines) {
    if (line.starts_with("ZELVO SPECTRAL BPM: ") || line.starts_with("ZELVO GROOVE ")) {
      out.push_back(line);
    }
  }
  return out;
}

const std::vector<std::string> kSilenceLines = {
    "ZELVO SONIC CHARACTER LIVE: DARK & HYPNOTIC | separation=0.3200 | review=false",
    "ZELVO SUBGENRE SCORE: TECHNO -> MINIMAL DEEP TECH | best=0.3736 second=0.2070 "
    "margin=0.1666 confidence=0.4459",
    "ZELVO INDEPENDENT GENRE: Techno | confidence=0.9640",
    "ZELVO SUBGENRE SCORE: TECHNO -> MINIMAL DEEP TECH | best=0.3736 second=0.2070 "
    "margin=0.1666 confidence=0.4459",
    "ZELVO INDEPENDENT SUBGENRE: TECHNO -> MINIMAL DEEP TECH",
    "ZELVO SPECTRAL BPM: bpm=none confidence=0.0000",
    "ZELVO GROOVE COMPARISON: OLD=0.00 NEW=N/A",
    "ZELVO GROOVE ACTIVE DNA: 0.00",
};

TEST(AnalyseFile, LengthChecks) {
  TempDir dir;
  write_float_wav(dir / "second.wav", std::vector<float>(8000, 0.1f), 8000);
  write_float_wav(dir / "short.wav", std::vector<float>(7999, 0.1f), 8000);
  EXPECT_TRUE(analyse(dir / "second.wav").result.has_value());
  const auto short_run = analyse(dir / "short.wav");
  ASSERT_FALSE(short_run.result.has_value());
  EXPECT_EQ(short_run.result.error(), "Track ist zu kurz fuer die Analyse.");
  EXPECT_TRUE(short_run.lines.empty());
  const auto empty = analyse(std::vector<float>{}, 0);
  ASSERT_FALSE(empty.result.has_value());
  EXPECT_EQ(empty.result.error(), "Keine Audiodaten dekodiert.");
}

TEST(AnalyseFile, DigitalSilenceThroughTheWholeChain) {
  TempDir dir;
  write_float_wav(dir / "silence.wav", std::vector<float>(44100, 0.0f), 44100);
  const auto run = analyse(dir / "silence.wav");
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  const TrackAnalysis& a = *run.result;
  EXPECT_FALSE(a.bpm.has_value());
  EXPECT_FALSE(a.track_key.has_value());
  EXPECT_EQ(a.duration_seconds, 1.0);
  EXPECT_EQ(a.bass, 0.0);
  EXPECT_EQ(a.energy, 0.0);
  EXPECT_EQ(a.brightness, 0.0);
  EXPECT_EQ(a.dna_darkness, 100.0);
  EXPECT_EQ(a.dna_punch, 0.0);
  EXPECT_EQ(a.drive, 0.0);
  EXPECT_EQ(a.dna_groove, 0.0);
  EXPECT_EQ(a.dna_atmosphere, 100.0);
  EXPECT_EQ(a.analysis_confidence, 0.35);
  // Every classifier feature is 0: Techno, its minimal subgenre, dark and hypnotic.
  EXPECT_EQ(a.genre, "TECHNO");
  EXPECT_EQ(a.subgenre, "MINIMAL DEEP TECH");
  EXPECT_EQ(a.sonic_character, "DARK & HYPNOTIC");
  EXPECT_EQ(run.lines, kSilenceLines);
}

TEST(AnalyseFile, KickAt128BpmOn48kHz) {
  TempDir dir;
  write_float_wav(dir / "kick.wav", zelvo::testing::kick_pattern(128, 48000, 8.0), 48000);
  const auto run = analyse(dir / "kick.wav");
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  // 128 BPM is 93.75 frames of 240 samples; the nearest lag, 94, gives 12000 / 94.
  ASSERT_TRUE(run.result->bpm.has_value());
  EXPECT_EQ(*run.result->bpm, 12000.0 / 94);
  const auto lines = measure_lines(run);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(
      lines[0].starts_with("ZELVO SPECTRAL BPM: bpm=some(127.65957446808511) confidence=0."))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ZELVO GROOVE 2 RHYTHM: bpm=127.66 SIXTEENTH:")) << lines[1];
  EXPECT_TRUE(lines[5].starts_with("ZELVO GROOVE ACTIVE DNA: ")) << lines[5];
  // The classifier's lines come first.
  EXPECT_TRUE(run.lines[0].starts_with("ZELVO SONIC CHARACTER LIVE: ")) << run.lines[0];
  EXPECT_EQ(run.lines.size(), 5u + 6u);
  EXPECT_TRUE(run.result->genre.has_value());
  EXPECT_GT(run.result->analysis_confidence, 0.55);
  EXPECT_GT(run.result->dna_punch, 0.0);
  EXPECT_GT(run.result->drive, 0.0);
  EXPECT_GT(run.result->bass, 50.0);
}

TEST(AnalyseFile, BelowTheFrameGate) {
  // 150 samples at 100 Hz: hop 1, 150 frames, fewer than 200.
  TempDir dir;
  zelvo::testing::Noise noise(5);
  std::vector<float> x(150);
  for (auto& v : x) v = 0.5f * noise.next();
  write_float_wav(dir / "tiny.wav", x, 100);
  const auto run = analyse(dir / "tiny.wav");
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  EXPECT_TRUE(measure_lines(run).empty());
  EXPECT_EQ(run.lines.size(), 5u);  // the classifier's only
  const TrackAnalysis& a = *run.result;
  EXPECT_FALSE(a.bpm.has_value());
  EXPECT_EQ(a.duration_seconds, 1.5);
  EXPECT_GT(a.energy, 0.0);
  EXPECT_GT(a.brightness, 0.0);
  EXPECT_EQ(a.drive, 0.0);
  EXPECT_EQ(a.dna_punch, 0.0);
  EXPECT_EQ(a.dna_groove, 0.0);
  EXPECT_EQ(a.dna_atmosphere, 0.0);
  EXPECT_EQ(a.analysis_confidence, 0.55);
}

TEST(AnalyseFile, GatePassedWithoutASingleTransformFrame) {
  // 1500 samples at 1000 Hz: 300 frames of 5 samples pass the gate, but no 2048-sample frame
  // fits.
  zelvo::testing::Noise noise(9);
  std::vector<float> x(1500);
  for (auto& v : x) v = noise.next();
  const auto run = analyse(x, 1000);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(measure_lines(run),
            (std::vector<std::string>{"ZELVO SPECTRAL BPM: bpm=none confidence=0.0000",
                                      "ZELVO GROOVE COMPARISON: OLD=0.00 NEW=N/A",
                                      "ZELVO GROOVE ACTIVE DNA: 0.00"}));
  EXPECT_EQ(run.result->analysis_confidence, 0.35);
}

TEST(AnalyseFile, SampleRateZeroPassesTheLengthChecks) {
  zelvo::testing::Noise noise(13);
  std::vector<float> x(300);
  for (auto& v : x) v = noise.next();
  const auto run = analyse(x, 0);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_TRUE(std::isinf(run.result->duration_seconds));
  EXPECT_EQ(run.result->bass, 0.0);
  EXPECT_FALSE(run.result->bpm.has_value());
  // The classifier fails and says so; no genre, subgenre or sonic character.
  EXPECT_FALSE(run.result->genre.has_value());
  EXPECT_FALSE(run.result->subgenre.has_value());
  EXPECT_FALSE(run.result->sonic_character.has_value());
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "ZELVO INDEPENDENT GENRE ERROR: Keine gueltigen Audiodaten.");
  EXPECT_EQ(run.lines[1], "ZELVO SPECTRAL BPM: bpm=none confidence=0.0000");
}

// Bit patterns of every number, so that -0 and +0 or two NaNs are told apart.
std::vector<std::uint64_t> bits_of(const TrackAnalysis& a) {
  std::vector<std::uint64_t> out;
  for (const double v :
       {a.bpm.value_or(-1.0), a.duration_seconds, a.energy, a.drive, a.brightness, a.bass,
        a.dna_darkness, a.dna_punch, a.dna_groove, a.dna_atmosphere, a.analysis_confidence}) {
    out.push_back(std::bit_cast<std::uint64_t>(v));
  }
  out.push_back(a.bpm.has_value());
  return out;
}

TEST(AnalyseFile, SameFileSameBitsEveryRunAndThread) {
  TempDir dir;
  auto x = zelvo::testing::kick_pattern(124, 44100, 5.0);
  zelvo::testing::Noise noise(17);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.05f * noise.next();
  write_float_wav(dir / "track.wav", x, 44100);
  std::vector<std::filesystem::path> files = {dir / "track.wav"};
  if (zelvo::testing::ffmpeg_available()) {
    ASSERT_TRUE(zelvo::testing::run_ffmpeg("-i " + quoted(dir / "track.wav") +
                                           " -c:a libmp3lame -b:a 192k " +
                                           quoted(dir / "track.mp3")));
    files.push_back(dir / "track.mp3");
  }
  for (const auto& file : files) {
    const Outcome first = analyse(file);
    ASSERT_TRUE(first.result.has_value()) << first.result.error();
    Outcome second;
    Outcome third;
    std::thread other([&] { third = analyse(file); });
    second = analyse(file);
    other.join();
    for (const Outcome* again : {&second, &third}) {
      ASSERT_TRUE(again->result.has_value());
      EXPECT_EQ(bits_of(*again->result), bits_of(*first.result)) << file;
      EXPECT_EQ(again->result->genre, first.result->genre);
      EXPECT_EQ(again->result->subgenre, first.result->subgenre);
      EXPECT_EQ(again->result->sonic_character, first.result->sonic_character);
      EXPECT_EQ(again->lines, first.lines) << file;
    }
  }
}

TEST(AnalyseFile, LinesGoToStandardOutput) {
  TempDir dir;
  write_float_wav(dir / "silence.wav", std::vector<float>(44100, 0.0f), 44100);
  ::testing::internal::CaptureStdout();
  const auto result = analyse_file((dir / "silence.wav").string());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value());
  std::string expected;
  for (const auto& line : kSilenceLines) expected += line + "\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace zelvo::analysis
