// Decoding and analysing a file's bytes. The engine reads files by path, so each input is
// written to one file in a scratch folder in memory and handed over under a name whose
// extension (the prober's hint) the first byte chooses; the rest of the input is the file.
//
// The two steps of analyse_file run one after the other as it runs them, so that a signal too
// long to analyse quickly (a few bytes of some formats decode to hours of audio) is decoded but
// not analysed: the analysis of long signals is the benchmarks' concern, not this target's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.hpp"
#include "analysis/decode.hpp"
#include "fuzz_support.hpp"

using namespace zelvo::analysis;

namespace {

// Beyond this many samples (a minute and a half at 44.1 kHz) the signal is only decoded.
constexpr std::size_t kMaxAnalysedSamples = std::size_t{1} << 22;

constexpr std::array<std::string_view, 9> kExtensions = {"wav", "flac", "mp3", "aiff", "aif",
                                                         "m4a", "aac",  "ogg", ""};

zelvo::fuzz::ScratchFolder& scratch() {
  static zelvo::fuzz::ScratchFolder s;
  return s;
}

std::string write_input(std::string_view extension, const std::uint8_t* data, std::size_t size) {
  std::string path = (scratch().path() / "input").string();
  if (!extension.empty()) path += "." + std::string(extension);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) zelvo::fuzz::fail("cannot write the input file", path);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) zelvo::fuzz::fail("cannot write the input file", path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

void check_analysis(const TrackAnalysis& a, const std::vector<std::string>& lines,
                    bool finite_signal) {
  for (const std::string& line : lines) {
    ZELVO_FUZZ_EXPECT(line.starts_with("ZELVO ") && line.find('\n') == std::string::npos, line);
  }
  ZELVO_FUZZ_EXPECT(!a.track_key);
  ZELVO_FUZZ_EXPECT(a.genre.has_value() == a.subgenre.has_value());
  // A float file may carry NaN or infinite samples; what the measures make of those is not
  // checked here.
  if (!finite_signal) return;
  for (double v : {a.duration_seconds, a.energy, a.drive, a.brightness, a.bass, a.dna_darkness,
                   a.dna_punch, a.dna_groove, a.dna_atmosphere, a.analysis_confidence}) {
    ZELVO_FUZZ_EXPECT(std::isfinite(v), std::to_string(v));
  }
  if (a.bpm) ZELVO_FUZZ_EXPECT(std::isfinite(*a.bpm) && *a.bpm > 0.0, std::to_string(*a.bpm));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::string path =
      write_input(kExtensions[data[0] % kExtensions.size()], data + 1, size - 1);

  auto signal = decode_to_mono(path);
  if (!signal) {
    ZELVO_FUZZ_EXPECT(!signal.error().empty());
    return 0;
  }
  ZELVO_FUZZ_EXPECT(signal->sample_rate > 0);
  if (signal->samples.size() > kMaxAnalysedSamples) return 0;

  std::vector<std::string> lines;
  const LineSink sink(&lines);
  auto result = analyse_signal(signal->samples, signal->sample_rate, sink);
  if (!result) {
    ZELVO_FUZZ_EXPECT(!result.error().empty());
    return 0;
  }
  const bool finite_signal = std::all_of(signal->samples.begin(), signal->samples.end(),
                                         [](float v) { return std::isfinite(v); });
  check_analysis(*result, lines, finite_signal);
  return 0;
}
