// The engine's workers: each item runs once, nested and concurrent use finish, errors come
// back to the caller; and an analysis gives the same record and the same lines, byte for byte,
// on one thread, on two, and on as many as the machine has.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "analysis/analysis.hpp"
#include "analysis/decode.hpp"
#include "analysis/workers.hpp"
#include "audio_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::analysis {
namespace {

using zelvo::testing::quoted;
using zelvo::testing::TempDir;

unsigned machine_helpers() { return std::max(1u, std::thread::hardware_concurrency()) - 1; }

TEST(Workers, EachItemRunsExactlyOnce) {
  for (const unsigned helpers : {0u, 1u, 3u}) {
    Workers workers(helpers);
    EXPECT_EQ(workers.threads(), helpers + 1);
    for (const std::size_t count : {0u, 1u, 2u, 5u, 1000u}) {
      std::vector<std::atomic<int>> runs(count);
      workers.for_each(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << "helpers " << helpers << " item " << i;
      }
    }
  }
}

TEST(Workers, NestedAndConcurrentUseFinishes) {
  // Items that run for_each themselves, from several callers at once, on fewer helpers than
  // callers: a design where a thread waits for a queue it serves would hang here.
  Workers workers(1);
  std::atomic<int> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&] {
      workers.for_each(6, [&](std::size_t) {
        workers.for_each(
            6, [&](std::size_t) { workers.for_each(3, [&](std::size_t) { total.fetch_add(1); }); });
      });
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), 4 * 6 * 6 * 3);
}

TEST(Workers, AnItemsErrorReachesTheCallerAfterTheRest) {
  Workers workers(2);
  std::atomic<int> ran{0};
  EXPECT_THROW(workers.for_each(50,
                                [&](std::size_t i) {
                                  ran.fetch_add(1);
                                  if (i == 7) throw std::runtime_error("item 7");
                                }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 50);
}

struct Outcome {
  std::string error;
  std::vector<std::uint64_t> numbers;
  std::vector<std::string> texts;
  std::vector<std::string> lines;
  bool operator==(const Outcome&) const = default;
};

Outcome analyse_with(const std::filesystem::path& path, Workers& workers) {
  Outcome out;
  const auto r = analyse_file(path.string(), LineSink(&out.lines), workers);
  if (!r) {
    out.error = r.error();
    return out;
  }
  const TrackAnalysis& a = *r;
  for (const double v :
       {a.bpm.value_or(-1.0), a.duration_seconds, a.energy, a.drive, a.brightness, a.bass,
        a.dna_darkness, a.dna_punch, a.dna_groove, a.dna_atmosphere, a.analysis_confidence}) {
    out.numbers.push_back(std::bit_cast<std::uint64_t>(v));
  }
  for (const auto& text :
       {a.bpm ? std::string("bpm") : std::string("-"), a.track_key.value_or("-"),
        a.genre.value_or("-"), a.subgenre.value_or("-"), a.sonic_character.value_or("-")}) {
    out.texts.push_back(text);
  }
  return out;
}

// Checks what the decoder promises an observer: the samples seen so far never move without
// a warning first.
class WatchingObserver final : public DecodeObserver {
 public:
  void decoded(std::span<const float> samples, std::uint32_t) override {
    if (data != nullptr && samples.data() != data && !warned) moved_unannounced = true;
    data = samples.data();
    warned = false;
    ++calls;
  }
  void moving() override {
    warned = true;
    ++moves;
  }
  const float* data = nullptr;
  bool warned = false;
  bool moved_unannounced = false;
  int calls = 0;
  int moves = 0;
};

TEST(AnalysisThreads, SameRecordAndLinesAtAnyThreadCount) {
  TempDir dir;
  // 41 s of kick and noise at 44.1 kHz: five distinct classifier windows and onset blocks
  // with boundaries inside the curve.
  auto x = zelvo::testing::kick_pattern(126, 44100, 41.0);
  zelvo::testing::Noise noise(23);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.05f * noise.next();
  zelvo::testing::write_float_wav(dir / "long.wav", x, 44100);
  // Odd hops (441 samples) at 88.2 kHz.
  zelvo::testing::write_float_wav(dir / "odd.wav", zelvo::testing::kick_pattern(99, 88200, 7.3),
                                  88200);
  // Shorter than one transform frame: 1,500 samples at 1 kHz pass the frame gate.
  std::vector<float> tiny(1500);
  for (auto& v : tiny) v = noise.next();
  zelvo::testing::write_float_wav(dir / "tiny.wav", tiny, 1000);
  zelvo::testing::write_float_wav(dir / "silence.wav", std::vector<float>(48000 * 2, 0.0f), 48000);
  // Headerless 16-bit PCM states no length: the signal grows while the onset blocks of its
  // beginning are already being computed.
  {
    std::string pcm;
    for (const float v : x) {
      const auto value = static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32000.0f);
      zelvo::testing::put_le(pcm, static_cast<std::uint16_t>(value), 2);
    }
    std::ofstream(dir / "raw.sw", std::ios::binary) << pcm;
  }
  std::vector<std::filesystem::path> files = {dir / "long.wav", dir / "raw.sw", dir / "odd.wav",
                                              dir / "tiny.wav", dir / "silence.wav"};
  if (zelvo::testing::ffmpeg_available()) {
    ASSERT_TRUE(zelvo::testing::run_ffmpeg("-t 12 -i " + quoted(dir / "long.wav") +
                                           " -ac 2 -c:a libmp3lame -b:a 320k " +
                                           quoted(dir / "track.mp3")));
    files.push_back(dir / "track.mp3");
  }

  WatchingObserver watch;
  ASSERT_TRUE(decode_to_mono((dir / "raw.sw").string(), &watch).has_value());
  EXPECT_GT(watch.calls, 100);
  EXPECT_GT(watch.moves, 0);
  EXPECT_FALSE(watch.moved_unannounced);

  Workers one(0);
  Workers two(1);
  Workers all(machine_helpers());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Outcome single = analyse_with(file, one);
    ASSERT_TRUE(single.error.empty()) << single.error;
    ASSERT_FALSE(single.lines.empty());
    EXPECT_EQ(analyse_with(file, two), single);
    EXPECT_EQ(analyse_with(file, all), single);
    EXPECT_EQ(analyse_with(file, Workers::shared()), single);
    // The file analysed while it decodes gives what its finished signal gives.
    const auto decoded = decode_to_mono(file.string());
    ASSERT_TRUE(decoded.has_value());
    std::vector<std::string> lines;
    const auto whole =
        analyse_signal(decoded->samples, decoded->sample_rate, LineSink(&lines), one);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(lines, single.lines);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(whole->dna_groove), single.numbers[8]);
  }

  // Two analyses at once on the shared workers, each still the same.
  const Outcome expected = analyse_with(dir / "long.wav", one);
  Outcome first;
  Outcome second;
  std::thread other([&] { second = analyse_with(dir / "long.wav", Workers::shared()); });
  first = analyse_with(dir / "long.wav", Workers::shared());
  other.join();
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

}  // namespace
}  // namespace zelvo::analysis
