// The analysis entry end to end: length checks, stage order and lines, the below-gate
// values, a known tempo, silence through the whole chain, and run-to-run identity.
#include "analysis/analysis.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>

#include "analysis/genre_features.hpp"
#include "audio_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::analysis {
namespace {

using zelvo::testing::quoted;
using zelvo::testing::TempDir;
using zelvo::testing::write_float_wav;

// Pairs what the analysis returned, a TrackAnalysis or an error text, with every diagnostic line
// it wrote, so one run can be checked both ways.
struct Outcome {
  std::expected<TrackAnalysis, std::string> result;
  std::vector<std::string> lines;
};

// Given a LineSink built on a vector, the lines are collected there. Without one, as in
// LinesGoToStandardOutput, they are printed to standard output.
Outcome analyse(const std::filesystem::path& path) {
  Outcome run;
  run.result = analyse_file(path.string(), LineSink(&run.lines));
  return run;
}

// Hands samples and rate straight to analyse_signal and skips the decoder, so input no file test
// supplies, such as an empty vector or a rate of 0, reaches the length checks and the stages.
Outcome analyse(const std::vector<float>& x, std::uint32_t sr) {
  Outcome run;
  run.result = analyse_signal(x, sr, LineSink(&run.lines));
  return run;
}

// The lines of the whole-track measures (tempo and groove), without the classifier's.
std::vector<std::string> measure_lines(const Outcome& run) {
  // Matches by prefix and keeps the original order. The classifier's lines (SONIC CHARACTER,
  // SUBGENRE SCORE, INDEPENDENT …) are dropped.
  std::vector<std::string> out;
  for (const auto& line : run.lines) {
    if (line.starts_with("ZELVO SPECTRAL BPM: ") || line.starts_with("ZELVO GROOVE ")) {
      out.push_back(line);
    }
  }
  return out;
}

// Exact output for one second of digital silence, shared by the sink test and the standard-output
// test. There are five classifier lines, with the subgenre score printed both before and after the
// genre, then three measure lines. No GROOVE 2 lines appear because there is no tempo.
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

// 8000 samples at 8000 Hz, exactly one second, is accepted; one sample fewer is rejected and
// writes no lines at all. An empty signal gets the no-data text instead, although 300 samples at
// rate 0 pass (see SampleRateZeroPassesTheLengthChecks).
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
  // 44100 / 44100 is exactly 1.0, so exact equality holds. It holds for 150 / 100 = 1.5 further
  // down as well.
  EXPECT_EQ(a.duration_seconds, 1.0);
  EXPECT_EQ(a.bass, 0.0);
  EXPECT_EQ(a.energy, 0.0);
  EXPECT_EQ(a.brightness, 0.0);
  // Here and in the growing-loop test, dna_darkness is 100 minus brightness: 100 − 0 here, 100 −
  // 25.8648 there.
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
  // Compares the whole vector, so order and count matter as much as the text.
  EXPECT_EQ(run.lines, kSilenceLines);
}

TEST(AnalyseFile, KickAt128BpmOn48kHz) {
  TempDir dir;
  write_float_wav(dir / "kick.wav", zelvo::testing::kick_pattern(128, 48000, 8.0), 48000);
  const auto run = analyse(dir / "kick.wav");
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  // 128 BPM is 93.75 frames of 240 samples; the nearest lag, 94, gives 12000 / 94.
  ASSERT_TRUE(run.result->bpm.has_value());
  // Exact equality, not a tolerance: the reported tempo is the plain quotient for the integer lag,
  // with no refinement between lags.
  EXPECT_EQ(*run.result->bpm, 12000.0 / 94);
  const auto lines = measure_lines(run);
  // Six measure lines: SPECTRAL BPM, the three GROOVE 2 lines (RHYTHM, SCORE, EXPERIMENT),
  // COMPARISON and ACTIVE DNA, as listed in full in the growing-loop test.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(
      lines[0].starts_with("ZELVO SPECTRAL BPM: bpm=some(127.65957446808511) confidence=0."))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ZELVO GROOVE 2 RHYTHM: bpm=127.66 SIXTEENTH:")) << lines[1];
  EXPECT_TRUE(lines[5].starts_with("ZELVO GROOVE ACTIVE DNA: ")) << lines[5];
  // The classifier's lines come first.
  EXPECT_TRUE(run.lines[0].starts_with("ZELVO SONIC CHARACTER LIVE: ")) << run.lines[0];
  // The classifier's five lines plus the six measure lines. No other stage writes here.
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
  // Below the gate the measure stage writes nothing, not even the bpm=none line that silence
  // produces.
  EXPECT_TRUE(measure_lines(run).empty());
  EXPECT_EQ(run.lines.size(), 5u);  // the classifier's only
  const TrackAnalysis& a = *run.result;
  EXPECT_FALSE(a.bpm.has_value());
  EXPECT_EQ(a.duration_seconds, 1.5);
  // Energy and brightness still come from the noise, while the tempo-dependent values drive, punch
  // and groove are 0. Atmosphere is 0 here but 100 for silence.
  EXPECT_GT(a.energy, 0.0);
  EXPECT_GT(a.brightness, 0.0);
  EXPECT_EQ(a.drive, 0.0);
  EXPECT_EQ(a.dna_punch, 0.0);
  EXPECT_EQ(a.dna_groove, 0.0);
  EXPECT_EQ(a.dna_atmosphere, 0.0);
  // 0.55 here, against 0.35 for silence and for the gate-passed case below: the test pins each
  // branch's value separately.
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
  // 300 frames reach the gate, so the measure stage runs. Without a single 2048-sample frame it
  // ends at the same three none/N/A lines as silence, with no GROOVE 2 lines.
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
  // 300 / 0 in double arithmetic is +infinity, not a failure, and the run still returns a value.
  EXPECT_TRUE(std::isinf(run.result->duration_seconds));
  EXPECT_EQ(run.result->bass, 0.0);
  EXPECT_FALSE(run.result->bpm.has_value());
  // The classifier fails and says so; no genre, subgenre or sonic character.
  EXPECT_FALSE(run.result->genre.has_value());
  EXPECT_FALSE(run.result->subgenre.has_value());
  EXPECT_FALSE(run.result->sonic_character.has_value());
  ASSERT_GE(run.lines.size(), 2u);
  // The classifier's failure replaces its five lines with one error line. The measure stage still
  // runs and writes its bpm=none line directly after it.
  EXPECT_EQ(run.lines[0], "ZELVO INDEPENDENT GENRE ERROR: Keine gueltigen Audiodaten.");
  EXPECT_EQ(run.lines[1], "ZELVO SPECTRAL BPM: bpm=none confidence=0.0000");
}

// 45 s at 2000 Hz: 2 s of silence, then a 50 Hz kick every 0.6 s (100 BPM) growing louder,
// with a noise burst half a beat after each kick and a little steady noise. Built only from
// integer steps, glibc's exp and sin and double arithmetic, so any program can make the same
// samples.
std::vector<float> growing_loop() {
  const std::uint32_t sr = 2000;
  std::vector<float> x(45 * sr, 0.0f);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The unsigned multiply wraps modulo 2^32, which is well defined. The mask then keeps 31 bits.
    state = (state * 1103515245u + 12345u) & 0x7fffffffu;
    const double noise = state / 1073741824.0 - 1.0;
    const double t = static_cast<double>(i) / sr;
    // Position within the 0.6 s beat. The kick decays as exp(−15·beat). The burst term, fmod(t +
    // 0.3, 0.6), is largest at 0.3 s into each beat.
    const double beat = std::fmod(t, 0.6);
    // Gain rises linearly from 0.4 at t = 0 to 1.0 at t = 45 s.
    const double gain = 0.4 + 0.6 * (t / 45.0);
    const double v =
        gain * 0.7 * std::exp(-beat * 15.0) * std::sin(2.0 * std::numbers::pi * 50.0 * beat) +
        0.1 * noise * std::exp(-std::fmod(t + 0.3, 0.6) * 40.0) + 0.01 * noise;
    // 4000 samples are the first 2 s at 2000 Hz, left at zero.
    if (i >= 4000) x[i] = static_cast<float>(v);
  }
  return x;
}

TEST(AnalyseSignal, AgreesWithASeparateComputation) {
  // The expected values were computed by a separate program written from the definitions
  // alone (double precision throughout, a plain radix-2 transform, full sorts). Five distinct
  // windows, a House verdict from the built-in profiles, a tempo from two chunks and a full
  // groove score. Only the spectral centre is taken in single precision here, so it agrees to
  // about 1e-7; everything else to the last few bits.
  const std::vector<float> x = growing_loop();
  const auto f = extract_genre_features(x, 2000);
  ASSERT_TRUE(f.has_value());
  const std::vector<std::pair<const char*, double>> features = {
      {"bpm", 100.0},
      {"beat_regularity", 0.5691452584311864},
      {"kick_strength", 0.9984526269833667},
      {"offbeat_strength", 0.00023723744840640278},
      {"bass_energy", 88.18161145483143},
      {"bass_pulse", 0.005514662062823701},
      {"spectral_centroid", 239.52860355313712},
      {"spectral_contrast", 0.7670324360288601},
      {"spectral_flux", 0.16851051033820558},
      {"rms", 0.08313135073168734},
      {"onset_strength", 0.008375721858911736},
      {"dynamic_range", 0.09254049191777461},
      {"harmonic_energy", 0.23249106923958},
      {"energy_variation", 0.008396124669710882},
  };
  // The expected list must follow kGenreFeatureFields in order. ASSERT_EQ on each name stops the
  // test at the first mismatch instead of comparing a value against the wrong field.
  for (std::size_t i = 0; i < features.size(); ++i) {
    const auto& [name, expected] = features[i];
    ASSERT_EQ(std::string(kGenreFeatureFields[i].name), name);
    // The tolerance is relative (it is multiplied by the expected value), so tiny values like
    // offbeat_strength are held as tightly as large ones.
    const double tolerance = std::string(name) == "spectral_centroid" ? 1e-6 : 1e-12;
    // Applies the table's member pointer to the feature struct to read the field.
    EXPECT_NEAR((*f).*kGenreFeatureFields[i].member, expected, tolerance * expected) << name;
  }

  const auto run = analyse(x, 2000);
  ASSERT_TRUE(run.result.has_value());
  const TrackAnalysis& a = *run.result;
  // The stored verdict is upper case ("HOUSE"); the INDEPENDENT GENRE line prints "House".
  EXPECT_EQ(a.genre, "HOUSE");
  EXPECT_EQ(a.subgenre, "DEEP HOUSE");
  EXPECT_EQ(a.sonic_character, "DARK & HYPNOTIC");
  // 0.6 s per beat is 100 BPM, matched exactly.
  EXPECT_EQ(a.bpm, 100.0);
  EXPECT_EQ(a.duration_seconds, 45.0);
  for (const auto& [value, expected] :
       std::vector<std::pair<double, double>>{{a.energy, 35.21465256819223},
                                              {a.drive, 60.709735023316554},
                                              {a.brightness, 25.864775565035657},
                                              {a.bass, 88.27992608204613},
                                              {a.dna_darkness, 74.13522443496434},
                                              {a.dna_punch, 97.00928770613554},
                                              {a.dna_groove, 69.20179365768453},
                                              {a.dna_atmosphere, 45.677419578524386},
                                              {a.analysis_confidence, 0.9380371508245422}}) {
    // All expected values are positive, so the relative bound 1e-12·expected is a real window.
    EXPECT_NEAR(value, expected, 1e-12 * expected);
  }
  const std::string subgenre_line =
      "ZELVO SUBGENRE SCORE: HOUSE -> DEEP HOUSE | best=0.0596 second=0.0401 margin=0.0195 "
      "confidence=0.3276";
  // Eleven lines: five from the classifier, with the subgenre line printed twice, then six from
  // the measure stage.
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{
                "ZELVO SONIC CHARACTER LIVE: DARK & HYPNOTIC | separation=0.2773 | review=false",
                subgenre_line,
                "ZELVO INDEPENDENT GENRE: House | confidence=0.9246",
                subgenre_line,
                "ZELVO INDEPENDENT SUBGENRE: HOUSE -> DEEP HOUSE",
                "ZELVO SPECTRAL BPM: bpm=some(100.0) confidence=0.9701",
                "ZELVO GROOVE 2 RHYTHM: bpm=100.00 SIXTEENTH:44 activity=10.584",
                "ZELVO GROOVE 2 SCORE: bpm=100.00 score=69.20 offbeat=0.574 distribution=0.835 "
                "regularity=0.681",
                "ZELVO GROOVE 2 EXPERIMENT: bpm=100.00 phase=92 offbeat=85.599 onbeat=62.098 "
                "ratio=0.580 counts=ON:147 OFF:251 OTHER:39 TOTAL:437",
                "ZELVO GROOVE COMPARISON: OLD=33.95 NEW=69.20",
                "ZELVO GROOVE ACTIVE DNA: 69.20",
            }));
}

// Bit patterns of every number, so that -0 and +0 or two NaNs are told apart.
std::vector<std::uint64_t> bits_of(const TrackAnalysis& a) {
  // A missing tempo becomes −1.0 and has_value is appended as the last entry, so a real −1 tempo
  // and no tempo still differ.
  std::vector<std::uint64_t> out;
  for (const double v :
       {a.bpm.value_or(-1.0), a.duration_seconds, a.energy, a.drive, a.brightness, a.bass,
        a.dna_darkness, a.dna_punch, a.dna_groove, a.dna_atmosphere, a.analysis_confidence}) {
    // Compares raw bits rather than values, so −0 against +0 and NaN against NaN count as
    // different or equal exactly as stored.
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
  // Without ffmpeg only the WAV is checked. With it, the MP3 also puts the compressed-decoder path
  // under the same check.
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
    // The second and third runs overlap on two threads, so any shared mutable state in decoding or
    // analysis would show up as differing bits. The lambda captures by reference and writes only
    // third.
    std::thread other([&] { third = analyse(file); });
    second = analyse(file);
    // Joins before third is read.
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
  // Called without a sink, so the lines go to standard output, one per line, each followed by a
  // newline.
  const auto result = analyse_file((dir / "silence.wav").string());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result.has_value());
  std::string expected;
  for (const auto& line : kSilenceLines) expected += line + "\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace zelvo::analysis
