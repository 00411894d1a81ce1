// Decode-only and analysis times for a six-minute 44.1 kHz stereo track, as 16-bit WAV and as
// 320 kbit/s MP3 (made with the ffmpeg command-line tool): the stages after decoding on 1, 2
// and all threads of the engine's workers, the classifier stage (five-window features and the
// three models) alone on one thread, and the whole analyse_file. The decode-only time is the
// floor no analysis can go below.
//
//   analysis_bench [RUNS]     (default 5 runs per figure; prints medians)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/decode.hpp"
#include "analysis/genre_features.hpp"
#include "analysis/genre_models.hpp"
#include "analysis/workers.hpp"
#include "support/wav.hpp"

namespace {

namespace fs = std::filesystem;
using zelvo::analysis::LineSink;

// Used both to synthesise the track and as the WAV sample rate, so the 360 seconds come to 360 ×
// 44100 = 15,876,000 frames per channel.
constexpr std::uint32_t kRate = 44100;
constexpr double kSeconds = 360.0;

// A 32-bit linear congruential generator with a fixed seed of 1, so every run synthesises exactly
// the same track and times stay comparable.
class Noise {
 public:
  float next() {
    state_ = state_ * 1664525u + 1013904223u;
    // The top 24 bits times 2^-23 span [0, 2), so the result lies in [-1, 1): a state whose top
    // bits are all zero gives -1.0.
    return static_cast<float>(state_ >> 8) * 0x1p-23f - 1.0f;
  }

 private:
  std::uint32_t state_ = 1;
};

// A club track in outline: kick on every beat at 124 BPM, an off-beat hat, a bass note on the
// off-beats, a slow pad and a little noise; left and right differ slightly.
void synthesise(std::vector<float>& left, std::vector<float>& right) {
  const auto n = static_cast<std::size_t>(kSeconds * kRate);
  left.assign(n, 0.0f);
  right.assign(n, 0.0f);
  Noise noise;
  // About 21338.7 samples per beat, which is not a whole number, so the positions below are taken
  // with fmod on doubles.
  const double beat = 60.0 / 124.0 * kRate;
  const double two_pi = 2.0 * std::numbers::pi;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double pos = std::fmod(static_cast<double>(i), beat);
    const double tb = pos / kRate;
    double v = 0.0;
    // The phase adds 2.5 × (1 − e^(−30·tb)) cycles, so the kick's pitch is 50 + 75·e^(−30·tb) Hz:
    // it starts at 125 Hz and falls to 50 Hz as it decays.
    v += 0.7 * std::exp(-tb * 14.0) *
         std::sin(two_pi * (50.0 * tb + 2.5 * (1.0 - std::exp(-tb * 30.0))));
    // Seconds since the last off-beat: shifting by half a beat puts the envelope's start between
    // kicks, where the hat and the bass begin.
    const double off = std::fmod(static_cast<double>(i) + beat / 2, beat) / kRate;
    v += 0.12 * std::exp(-off * 60.0) * noise.next();
    v += 0.25 * std::exp(-off * 6.0) * std::sin(two_pi * 55.0 * t);
    // Swings between 0 and 0.08 over a 20-second cycle (0.05 Hz), under three fixed pitches.
    const double pad = 0.04 * (1.0 + std::sin(two_pi * 0.05 * t));
    v += pad * (std::sin(two_pi * 220.0 * t) + std::sin(two_pi * 277.18 * t) +
                std::sin(two_pi * 329.63 * t));
    // The generator is drawn three times per sample in a fixed order; changing that order changes
    // the whole track.
    const float s = static_cast<float>(v) + 0.01f * noise.next();
    left[i] = s;
    // The right channel is 0.9 of the left plus noise of its own, so the channels differ slightly
    // without being unrelated.
    right[i] = 0.9f * s + 0.01f * noise.next();
  }
}

// 16-bit stereo PCM of the two channels.
void write_stereo_wav(const fs::path& path, const std::vector<float>& left,
                      const std::vector<float>& right) {
  auto pcm = [](float v) {
    const float c = std::clamp(v, -1.0f, 1.0f);
    // Clamped, scaled by 32767 and rounded; the cast through int16_t keeps the two's-complement
    // bits, e.g. −1.0 becomes −32767, stored as 0x8001.
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(c * 32767.0f)));
  };
  std::string data;
  data.reserve(left.size() * 4);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Interleaved frames, left then right, two little-endian bytes each; hence the reservation of
    // four bytes per frame above.
    zelvo::testing::put_le(data, pcm(left[i]), 2);
    zelvo::testing::put_le(data, pcm(right[i]), 2);
  }
  zelvo::testing::write_wav(path, {1, 2, kRate, 16}, data);
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count averages the two middle values: {3, 1, 4, 2} gives (2 + 3) / 2 = 2.5. The
  // vectors here are never empty, since runs is at least 1.
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void bench_file(const char* label, const fs::path& path, int runs) {
  using zelvo::analysis::Workers;
  // The print-out labels these pools as the one- and two-thread rows; the shared pool reports its
  // own count through threads().
  Workers one(0);
  Workers two(1);
  Workers& all = Workers::shared();
  std::vector<double> decode_times;
  std::vector<double> classifier_times;
  std::vector<std::vector<double>> stage_times(3);
  std::vector<double> full_times;
  std::size_t samples = 0;
  std::string tempo = "none";
  for (int r = 0; r < runs; ++r) {
    zelvo::analysis::MonoSignal decoded;
    // Decoded afresh each run so that every run has a decode-only time; the stages after it reuse
    // this signal.
    decode_times.push_back(seconds_of([&] {
      auto signal = zelvo::analysis::decode_to_mono(path.string());
      if (!signal) {
        std::fprintf(stderr, "decode failed: %s\n", signal.error().c_str());
        std::exit(1);
      }
      decoded = std::move(*signal);
    }));
    samples = decoded.samples.size();
    classifier_times.push_back(seconds_of([&] {
      std::vector<std::string> lines;
      const auto features =
          zelvo::analysis::extract_genre_features(decoded.samples, decoded.sample_rate, one);
      if (features) zelvo::analysis::classify(*features, LineSink(&lines));
    }));
    // The order matches stage_times' indices and the three rows printed for them.
    Workers* pools[] = {&one, &two, &all};
    for (int p = 0; p < 3; ++p) {
      stage_times[p].push_back(seconds_of([&] {
        std::vector<std::string> lines;
        auto result = zelvo::analysis::analyse_signal(decoded.samples, decoded.sample_rate,
                                                      LineSink(&lines), *pools[p]);
        if (!result) {
          std::fprintf(stderr, "analysis failed: %s\n", result.error().c_str());
          std::exit(1);
        }
        // Keeps the tempo of the last analysis that found one; it stays "none" if none did.
        if (result->bpm) tempo = std::to_string(*result->bpm);
      }));
    }
    // Decodes the file again inside analyse_file, so this figure includes the decode-only time.
    full_times.push_back(seconds_of([&] {
      std::vector<std::string> lines;
      if (!zelvo::analysis::analyse_file(path.string(), LineSink(&lines), all)) std::exit(1);
    }));
  }
  const double decode = median(decode_times);
  const double full = median(full_times);
  std::printf("%-4s  samples %zu  bpm %s\n", label, samples, tempo.c_str());
  std::printf("      decode only                    %8.3f s\n", decode);
  std::printf("      classifier stage, 1 thread     %8.3f s\n", median(classifier_times));
  std::printf("      after decoding, 1 thread       %8.3f s\n", median(stage_times[0]));
  std::printf("      after decoding, 2 threads      %8.3f s\n", median(stage_times[1]));
  std::printf("      after decoding, %2u threads     %8.3f s\n", all.threads(),
              median(stage_times[2]));
  // Full time over decode time, e.g. 3.0 s against 1.5 s prints 2.00.
  std::printf("      full analysis, %2u threads      %8.3f s  (ratio to decode-only %.2f)\n",
              all.threads(), full, full / decode);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-number, which max raises to a single run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path dir = fs::temp_directory_path() / "zelvo-analysis-bench";
  fs::create_directories(dir);
  const fs::path wav = dir / "track.wav";
  const fs::path mp3 = dir / "track.mp3";
  {
    std::vector<float> left, right;
    synthesise(left, right);
    write_stereo_wav(wav, left, right);
  }
  const std::string encode = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + wav.string() +
                             "' -c:a libmp3lame -b:a 320k '" + mp3.string() + "'";
  // Any nonzero exit status, including a missing tool, skips the MP3 figures rather than ending
  // the run.
  const bool have_mp3 = std::system(encode.c_str()) == 0;

  std::printf("six-minute 44.1 kHz stereo track, %d runs each, medians\n", runs);
  bench_file("WAV", wav, runs);
  if (have_mp3) {
    bench_file("MP3", mp3, runs);
  } else {
    std::printf("MP3   skipped: the ffmpeg command-line tool could not encode the track\n");
  }
  // Removes both the WAV and the MP3 together with their folder.
  fs::remove_all(dir);
  return 0;
}
