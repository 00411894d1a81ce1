/*
 * Measures the classifier features of a track: extract_genre_features places five windows,
 * measures each distinct window once on the worker pool, averages the fourteen fields and then
 * replaces energy_variation with the spread of the window levels. Each window goes through
 * window_features, which runs the level pass first because its low-passed envelope later feeds the
 * tempo search; the centroid, frame-level and spectral passes follow, all writing into one
 * GenreFeatures. A Scratch holds the transform plans and buffers for one window's passes, and each
 * worker task builds its own. Features whose length check fails keep their default of 0.
 */
#include "analysis/genre_features.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "analysis/fft.hpp"
#include "analysis/frame_ops.hpp"
#include "analysis/numeric.hpp"
#include "analysis/signal.hpp"

namespace zelvo::analysis {

// Each feature's name paired with its member. genre_models.cpp matches its coefficients to this
// order by index, and the averaging loop walks it.
const std::array<GenreFeatureField, 14> kGenreFeatureFields = {{
    {"bpm", &GenreFeatures::bpm},
    {"beat_regularity", &GenreFeatures::beat_regularity},
    {"kick_strength", &GenreFeatures::kick_strength},
    {"offbeat_strength", &GenreFeatures::offbeat_strength},
    {"bass_energy", &GenreFeatures::bass_energy},
    {"bass_pulse", &GenreFeatures::bass_pulse},
    {"spectral_centroid", &GenreFeatures::spectral_centroid},
    {"spectral_contrast", &GenreFeatures::spectral_contrast},
    {"spectral_flux", &GenreFeatures::spectral_flux},
    {"rms", &GenreFeatures::rms},
    {"onset_strength", &GenreFeatures::onset_strength},
    {"dynamic_range", &GenreFeatures::dynamic_range},
    {"harmonic_energy", &GenreFeatures::harmonic_energy},
    {"energy_variation", &GenreFeatures::energy_variation},
}};

namespace {

// The double machine epsilon. An energy or magnitude sum at or below it counts as silence.
constexpr double kEps = 2.220446049250313e-16;
constexpr std::size_t kWindowCount = 5;
constexpr std::size_t kWindowSeconds = 30;
constexpr std::size_t kLevelFrame = 1024;
constexpr std::size_t kLevelHop = 512;
constexpr std::size_t kCentroidFrame = 4096;
constexpr std::size_t kCentroidBins = 2048;
constexpr std::size_t kSpectralFrame = 2048;
constexpr std::size_t kSpectralHop = 1024;
constexpr std::size_t kSpectralBins = 1024;
// Positions of the 10 % and 90 % quantiles among the 1024 sorted magnitudes of a spectral frame.
// The kTopBins largest magnitudes are also summed.
constexpr std::size_t kQuantile10 = 102;
constexpr std::size_t kQuantile90 = 921;
constexpr std::size_t kTopBins = 10;
constexpr std::size_t kMinEnvelope = 20;
constexpr std::size_t kMinRegularityDiffs = 16;
constexpr unsigned kSlowestBpm = 70;
constexpr unsigned kFastestBpm = 180;

// Values that depend only on the sample rate.
struct RateConstants {
  std::uint32_t sample_rate;
  double low_pass;                // one-pole coefficient at 180 Hz
  std::size_t envelope_hop;       // 10 ms
  double envelope_fpm;            // envelope frames per minute
  std::size_t peak_spacing;       // in frame levels
  std::size_t regularity_lag_lo;  // 180 BPM at a 512-sample hop
  std::size_t regularity_lag_hi;  // 70 BPM at a 512-sample hop
  std::size_t tempo_min_length;   // half a second
};

// At 44100 Hz: envelope_hop is 441, envelope_fpm is 6000 and peak_spacing is 10. per_minute is
// 2646000, so regularity_lag_lo is 2646000 / (180 * 512) rounded down to 28 and regularity_lag_hi
// is 2646000 / (70 * 512) rounded up to 74. tempo_min_length is 22050.
RateConstants rate_constants(std::uint32_t sr) {
  RateConstants c{};
  c.sample_rate = sr;
  c.low_pass = low_pass_180hz(sr);
  // Keeps the hop at least one sample, because the counter in level_features would never reach a
  // hop of 0.
  c.envelope_hop = std::max<std::size_t>(sr / 100, 1);
  c.envelope_fpm = (static_cast<double>(sr) / static_cast<double>(c.envelope_hop)) * 60.0;
  c.peak_spacing = std::max<std::size_t>(sr / 4096, 1);
  const std::uint64_t per_minute = static_cast<std::uint64_t>(sr) * 60;
  // The short lag is rounded down and the long lag is rounded up (adding 35839 before dividing),
  // so the searched range covers both tempo limits.
  c.regularity_lag_lo = std::max<std::uint64_t>(per_minute / 92160, 1);
  c.regularity_lag_hi = (per_minute + 35839) / 35840;
  c.tempo_min_length = sr / 2;
  return c;
}

// The correlation of x with itself `lag` values later, normalised by the energies of both
// sides; absent when they are too small to divide by.
std::optional<double> lag_correlation(std::span<const double> x, std::size_t lag) {
  const LagSums s = lag_sums(x, lag);
  const double den = std::sqrt(s.early * s.late);
  // The comparison is negated so that a NaN denominator is rejected along with a tiny one.
  if (!(den > 1e-12)) return std::nullopt;
  return s.cross / den;
}

// An empty span yields 0 / 0, which is NaN.
double mean_of(std::span<const double> v) {
  double sum = 0.0;
  for (const double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// Transform plans and scratch buffers, made once per extraction and shared by the windows.
struct Scratch {
  RealFftF centroid_fft{kCentroidFrame};
  RealFft spectral_fft{kSpectralFrame};
  std::vector<float> centroid_window = std::vector<float>(kCentroidFrame);
  std::vector<double> hann = hann_window(kSpectralFrame);
  std::vector<double> magnitudes = std::vector<double>(kSpectralBins);
  std::vector<double> normalised = std::vector<double>(kSpectralBins);
  std::vector<double> previous = std::vector<double>(kSpectralBins);
  std::vector<double> ordered = std::vector<double>(kSpectralBins);

  // A symmetric Hann window in float, divided by 4095 so that the last sample lands on a full
  // period. The spectral pass uses hann_window instead.
  Scratch() {
    for (std::size_t i = 0; i < kCentroidFrame; ++i) {
      centroid_window[i] = 0.5f - 0.5f * std::cos((static_cast<float>(i) * 6.2831855f) / 4095.0f);
    }
  }
};

// Level, low end and envelope: one pass of the 180 Hz low-pass over the window.
void level_features(std::span<const float> x, const RateConstants& c, GenreFeatures& f,
                    std::vector<double>& envelope) {
  const std::size_t hop = c.envelope_hop;
  double total = 0.0;
  double low = 0.0;
  double hop_sum = 0.0;
  std::size_t in_hop = 0;
  double y = 0.0;
  envelope.clear();
  envelope.reserve(x.size() / hop);
  for (const float sample : x) {
    const double v = static_cast<double>(sample);
    total += v * v;
    // One-pole low-pass: y moves the fraction low_pass of the way towards each input. `low` and
    // the envelope therefore measure the filtered signal, while `total` measures the raw one.
    y = y + (v - y) * c.low_pass;
    low += y * y;
    hop_sum += y * y;
    // Each full hop of filtered samples yields one envelope value, its RMS. A trailing partial hop
    // is dropped.
    if (++in_hop == hop) {
      envelope.push_back(std::sqrt(hop_sum / static_cast<double>(hop)));
      hop_sum = 0.0;
      in_hop = 0;
    }
  }
  const double length = static_cast<double>(x.size());
  // An empty window gives 0 / 0 here.
  f.rms = std::sqrt(total / length);
  // The share of the energy that passes the low-pass, in percent; for example, low = 1 and total =
  // 4 give 25. Near-silence gives 0 instead of dividing by a tiny total.
  f.bass_energy = total <= kEps ? 0.0 : clamp_to((low * 100.0) / total, 0.0, 100.0);
  if (!envelope.empty()) {
    double rises = 0.0;
    double before = 0.0;
    // The first envelope value is compared with 0, so it counts as a full rise.
    for (const double e : envelope) {
      rises += max_of(e - before, 0.0);
      before = e;
    }
    f.bass_pulse = rises / static_cast<double>(envelope.size());
  }
}

void centroid_feature(std::span<const float> x, std::uint32_t sr, Scratch& s, GenreFeatures& f) {
  // Windows shorter than one 4096-sample frame keep a centroid of 0.
  if (x.size() < kCentroidFrame) return;
  double centres = 0.0;
  for (const std::size_t start : centroid_frame_starts(x.size())) {
    float* in = s.centroid_fft.input();
    for (std::size_t i = 0; i < kCentroidFrame; ++i) in[i] = s.centroid_window[i] * x[start + i];
    s.centroid_fft.execute();
    const std::complex<float>* bins = s.centroid_fft.output();
    double num = 0.0;
    double den = 0.0;
    for (std::size_t k = 0; k < kCentroidBins; ++k) {
      const double m = static_cast<double>(std::hypot(bins[k].real(), bins[k].imag()));
      // Bin k lies at k * sr / 4096 Hz; for example, bin 100 at 44100 Hz is about 1076.7 Hz. The
      // centroid of a frame is the magnitude-weighted mean of these frequencies over the lower
      // 2048 bins.
      num += ((static_cast<double>(k) * static_cast<double>(sr)) * 0x1p-12) * m;
      den += m;
    }
    // A silent frame adds 0 but still counts in the division by five below.
    centres += den <= 1e-12 ? 0.0 : num / den;
  }
  f.spectral_centroid = centres / 5.0;
}

// Regularity of the peaks of the frame-level rises; 0 when there are too few.
double peak_regularity(std::span<const double> rises, std::size_t spacing) {
  const std::size_t m = rises.size();
  if (m == 0) return 0.0;
  double top = 0.0;
  for (const double v : rises) top = max_of(top, v);
  if (top <= 1e-9) return 0.0;
  const double mean = mean_of(rises);
  // A peak must exceed both twice the mean rise and a quarter of the largest rise. For example, a
  // mean of 0.01 and a top of 0.1 give a threshold of 0.025.
  const double threshold = max_of(mean + mean, 0.25 * top);
  std::vector<std::size_t> peaks;
  for (std::size_t i = 1; i + 1 < m; ++i) {
    // Accepts a local maximum at least `spacing` rises after the last accepted peak. On a plateau
    // only its last value qualifies, since it is strictly above the next. The first and last rises
    // can never be peaks.
    if (rises[i] > threshold && rises[i] >= rises[i - 1] && rises[i] > rises[i + 1] &&
        (peaks.empty() || i - peaks.back() >= spacing)) {
      peaks.push_back(i);
    }
  }
  // Fewer than four peaks count as no regularity.
  if (peaks.size() < 4) return 0.0;
  const std::vector<double> gaps = position_intervals(peaks);
  const double mu = mean_of(gaps);
  if (mu <= 0.0) return 0.0;
  double squares = 0.0;
  for (const double d : gaps) squares += (d - mu) * (d - mu);
  const double sigma = std::sqrt(squares / static_cast<double>(gaps.size()));
  // One minus the coefficient of variation of the gaps. Equal gaps give 1; gaps whose standard
  // deviation reaches their mean give 0.
  return clamp_to(1.0 - sigma / mu, 0.0, 1.0);
}

// Best normalised autocorrelation of the mean-free frame-level rises over the lags of 70 to
// 180 BPM; absent when there is too little to correlate.
std::optional<double> rise_autocorrelation(std::span<const double> rises, const RateConstants& c) {
  if (rises.size() < kMinRegularityDiffs) return std::nullopt;
  const std::vector<double> d = subtract_mean(rises, mean_of(rises));
  double energy = 0.0;
  for (const double v : d) energy += v * v;
  if (energy <= 1e-12) return std::nullopt;
  // Lags stop at half the series, so each correlation has at least as many pairs as its lag. If
  // the short lag exceeds this bound, the loop does not run and 0 is returned rather than nothing.
  const std::size_t top_lag = std::min(d.size() / 2, c.regularity_lag_hi);
  // Starting at 0 means an anticorrelation counts as none.
  double best = 0.0;
  for (std::size_t lag = c.regularity_lag_lo; lag <= top_lag; ++lag) {
    if (const auto r = lag_correlation(d, lag)) best = max_of(best, *r);
  }
  return clamp_to(best, 0.0, 1.0);
}

void frame_level_features(std::span<const float> x, const RateConstants& c, GenreFeatures& f) {
  const std::size_t length = x.size();
  const std::vector<double> r = frame_rms(x, kLevelHop);
  // 1536 samples give at least two 1024-sample frames at hop 512, so the division below has a
  // nonzero count. 2048 samples give three frames.
  if (length >= 1536) {
    double rises = 0.0;
    for (std::size_t j = 1; j < r.size(); ++j) rises += max_of(r[j] - r[j - 1], 0.0);
    f.onset_strength = rises / static_cast<double>(r.size() - 1);
  }
  if (length >= 2048) {
    const auto [lo, hi] = std::minmax_element(r.begin(), r.end(), ascending_nan_last);
    f.dynamic_range = *hi - *lo;
  }
  const std::vector<double> rises = rectified_difference(r);
  // 3072 samples give five frame levels. The autocorrelation also needs 16 rises, which it checks
  // itself.
  const double r1 = length >= 3072 ? peak_regularity(rises, c.peak_spacing) : 0.0;
  const std::optional<double> r2 = length >= 4096 ? rise_autocorrelation(rises, c) : std::nullopt;
  // When both measures are present and positive, they are averaged; for example, 0.6 and 0.8 give
  // 0.7. Otherwise the peak measure is used if it is positive, else the autocorrelation, else 0.
  if (r1 > 0.0) {
    f.beat_regularity = r2 && *r2 > 0.0 ? min_of((r1 + *r2) * 0.5, 1.0) : r1;
  } else {
    f.beat_regularity = r2.value_or(0.0);
  }
}

// The contrast between the 10 % and 90 % quantiles of the magnitudes and the sum of the ten
// largest (added from the largest down). Only the order statistics are needed: each
// nth_element leaves the same value at its position as a full ascending sort would.
template <class Less>
std::pair<double, double> order_statistics(const std::vector<double>& magnitudes,
                                           std::vector<double>& o, Less less) {
  // o must already hold as many values as magnitudes, since nothing here resizes it.
  std::copy(magnitudes.begin(), magnitudes.end(), o.begin());
  std::nth_element(o.begin(), o.begin() + kQuantile10, o.end(), less);
  // It is enough to search past the 10 % position, because the first nth_element left only values
  // not below it there.
  std::nth_element(o.begin() + kQuantile10 + 1, o.begin() + kQuantile90, o.end(), less);
  const double q10 = o[kQuantile10];
  const double q90 = o[kQuantile90];
  const auto top = o.end() - kTopBins;
  // Likewise, the ten largest values lie past the 90 % position. Sorting just them fixes the order
  // in which they are added, which decides the rounding of `largest`.
  std::nth_element(o.begin() + kQuantile90 + 1, top, o.end(), less);
  std::sort(top, o.end(), less);
  double largest = 0.0;
  for (auto it = o.end(); it != top;) largest += *--it;
  // For nonnegative magnitudes the contrast lies in [0, 1); for example, q10 = 1 and q90 = 3 give
  // 0.5. The tiny addend keeps q10 = q90 = 0 from dividing by 0.
  return {(q90 - q10) / ((q10 + q90) + 1e-12), largest};
}

void spectral_frame_features(std::span<const float> x, Scratch& s, GenreFeatures& f) {
  if (x.size() < kSpectralFrame) return;
  // Counts every 2048-sample frame that fits at hop 1024. A 30 s window at 44100 Hz (1323000
  // samples) gives 1290 frames.
  const std::size_t frames = (x.size() - kSpectralFrame) / kSpectralHop + 1;
  // The first frame's flux is measured against an all-zero previous spectrum, which is reset for
  // each window.
  std::fill(s.previous.begin(), s.previous.end(), 0.0);
  double flux_sum = 0.0;
  double contrast_sum = 0.0;
  double harmonic_sum = 0.0;
  for (std::size_t t = 0; t < frames; ++t) {
    apply_window(x.data() + t * kSpectralHop, s.hann.data(), kSpectralFrame,
                 s.spectral_fft.input());
    s.spectral_fft.execute();
    hypot_magnitudes(s.spectral_fft.output(), kSpectralBins, s.magnitudes.data());
    double total = 0.0;
    for (const double m : s.magnitudes) total += m;
    // A silent frame still counts towards the averages but adds nothing.
    if (total <= kEps) continue;

    // Flux compares spectra scaled to unit sum, so it follows the spectrum's shape rather than its
    // loudness.
    for (std::size_t k = 0; k < kSpectralBins; ++k) s.normalised[k] = s.magnitudes[k] / total;
    flux_sum += positive_rise_sum(s.normalised.data(), s.previous.data(), kSpectralBins);

    // A finite total means no magnitude is NaN, and plain < is a valid order.
    const auto [contrast, largest] =
        std::isfinite(total) ? order_statistics(s.magnitudes, s.ordered, std::less<>())
                             : order_statistics(s.magnitudes, s.ordered, ascending_nan_last);
    contrast_sum += contrast;
    // The share of the frame's magnitude held by its ten largest bins.
    harmonic_sum += largest / total;
  }
  // Silent frames that were skipped still count in these divisions.
  const double count = static_cast<double>(frames);
  f.spectral_flux = flux_sum / count;
  f.spectral_contrast = contrast_sum / count;
  f.harmonic_energy = harmonic_sum / count;
}

void tempo_features(std::span<const double> envelope, const RateConstants& c, GenreFeatures& f) {
  if (envelope.size() < kMinEnvelope) return;
  const std::vector<double> d = rectified_difference(envelope);
  // Only the correlation uses the mean-free copy. The offbeat sum below reads d itself.
  const std::vector<double> centred = subtract_mean(d, mean_of(d));
  double best = 0.0;
  std::size_t best_lag = 0;
  for (unsigned bpm = kSlowestBpm; bpm <= kFastestBpm; ++bpm) {
    // At 6000 envelope frames per minute, 120 BPM gives lag 50 and 70 BPM gives lag 86 (85.71
    // rounded). Neighbouring tempos such as 120 and 121 can share a lag and then give equal
    // quotients.
    const std::size_t lag = candidate_lag(c.envelope_fpm, bpm);
    if (lag == 0 || lag >= centred.size()) continue;
    // Strictly greater: on equal quotients the earlier, slower tempo stays.
    if (const auto r = lag_correlation(centred, lag); r && *r > best) {
      best = *r;
      best_lag = lag;
    }
  }
  // If no lag correlates positively, bpm, kick_strength and offbeat_strength stay at 0.
  if (best_lag == 0) return;
  // The reported tempo is the one the winning lag stands for, so it moves in steps: lag 50 gives
  // 120 and lag 49 gives about 122.4.
  f.bpm = c.envelope_fpm / static_cast<double>(best_lag);
  f.kick_strength = clamp_to(best, 0.0, 1.0);
  const std::size_t half = best_lag / 2;
  if (half == 0) return;
  double sum = 0.0;
  std::size_t count = 0;
  // Reads d halfway between the assumed beats, starting half a lag in; for example, lag 50 reads
  // indices 25, 75, 125 and so on.
  for (std::size_t i = half; i < d.size(); i += best_lag) {
    sum += d[i];
    ++count;
  }
  f.offbeat_strength = sum / static_cast<double>(count);
}

// The level pass runs first because its envelope is the tempo stage's input. Tempo is only
// estimated for windows of at least half a second.
GenreFeatures window_features(std::span<const float> x, const RateConstants& c, Scratch& s) {
  GenreFeatures f;
  std::vector<double> envelope;
  level_features(x, c, f, envelope);
  centroid_feature(x, c.sample_rate, s, f);
  frame_level_features(x, c, f);
  spectral_frame_features(x, s, f);
  if (x.size() >= c.tempo_min_length) tempo_features(envelope, c, f);
  return f;
}

}  // namespace

GenreFeatures window_genre_features(std::span<const float> window, std::uint32_t sample_rate) {
  // A fresh Scratch per call, so the transform plans are built each time.
  Scratch scratch;
  return window_features(window, rate_constants(sample_rate), scratch);
}

std::vector<double> frame_rms(std::span<const float> samples, std::size_t hop) {
  std::vector<double> out;
  if (samples.size() < kLevelFrame) return out;
  out.reserve((samples.size() - kLevelFrame) / hop + 1);
  // Frames start at 0, hop, 2 * hop and so on while a whole frame fits. For example, 2048 samples
  // at hop 512 give starts 0, 512 and 1024.
  for (std::size_t s = 0; s + kLevelFrame <= samples.size(); s += hop) {
    double sum = 0.0;
    for (std::size_t i = s; i < s + kLevelFrame; ++i) {
      const double v = static_cast<double>(samples[i]);
      sum += v * v;
    }
    // 0x1p-10 is 1/1024, so this is the square root of the frame's mean square.
    out.push_back(std::sqrt(sum * 0x1p-10));
  }
  return out;
}

ClassifierWindows classifier_windows(std::size_t n, std::uint32_t sample_rate) {
  ClassifierWindows w;
  w.length = std::min<std::size_t>(kWindowSeconds * sample_rate, n);
  // Starts are spread evenly from 0 to n - length. A 60 s track at 44100 Hz (2646000 samples)
  // gives windows of 1323000 samples at 0, 330750, 661500, 992250 and 1323000. For a track of 30 s
  // or less, all five start at 0.
  for (std::size_t i = 0; i < kWindowCount; ++i) w.starts[i] = i * (n - w.length) / 4;
  return w;
}

std::array<std::size_t, 5> centroid_frame_starts(std::size_t length) {
  std::array<std::size_t, 5> starts{};
  // Even spacing from 0 to length - 4096, so the last frame ends at the window's end. length must
  // be at least 4096, which centroid_feature checks before calling.
  for (std::size_t k = 0; k < starts.size(); ++k) starts[k] = k * (length - kCentroidFrame) / 4;
  return starts;
}

std::size_t candidate_lag(double frames_per_minute, unsigned bpm) {
  // For example, 6000 / 80 gives exactly 75, and 6000 / 112 = 53.57 gives 54.
  return to_index(round_half_away(frames_per_minute / static_cast<double>(bpm)));
}

std::expected<GenreFeatures, std::string> extract_genre_features(std::span<const float> samples,
                                                                 std::uint32_t sample_rate,
                                                                 Workers& workers) {
  // A zero rate is rejected before any rate-derived value is computed.
  if (sample_rate == 0) return std::unexpected(std::string(kNoValidAudio));
  const RateConstants constants = rate_constants(sample_rate);
  const ClassifierWindows windows = classifier_windows(samples.size(), sample_rate);

  // Windows that start at the same sample (all five, for a track of 30 s or less) are
  // measured once. Each window is measured on its own, with its own plans and buffers.
  std::vector<std::size_t> starts;
  // which[i] is the index, in starts and so in measured, of window i's start.
  std::array<std::size_t, kWindowCount> which{};
  for (std::size_t i = 0; i < kWindowCount; ++i) {
    const auto seen = std::find(starts.begin(), starts.end(), windows.starts[i]);
    which[i] = static_cast<std::size_t>(seen - starts.begin());
    if (seen == starts.end()) starts.push_back(windows.starts[i]);
  }
  std::vector<GenreFeatures> measured(starts.size());
  // Each task writes only measured[k] and builds its own Scratch.
  workers.for_each(starts.size(), [&](std::size_t k) {
    Scratch scratch;
    measured[k] = window_features(samples.subspan(starts[k], windows.length), constants, scratch);
  });
  std::array<const GenreFeatures*, kWindowCount> per_window{};
  // Duplicate windows point at the same result, so each repeated window still carries one fifth of
  // the average.
  for (std::size_t i = 0; i < kWindowCount; ++i) per_window[i] = &measured[which[i]];

  GenreFeatures average;
  for (const auto& field : kGenreFeatureFields) {
    double sum = 0.0;
    // Each value is divided by 5 before it is added.
    for (const GenreFeatures* w : per_window) sum += w->*field.member / 5.0;
    average.*field.member = sum;
  }
  double spread = 0.0;
  for (const GenreFeatures* w : per_window) {
    spread += (w->rms - average.rms) * (w->rms - average.rms);
  }
  // energy_variation averages to 0 above, since window_features never sets it, so it is replaced
  // here by the population standard deviation of the five window levels, with duplicates counted
  // each time. For example, levels 0.1, 0.1, 0.1, 0.2 and 0.2 have mean 0.14 and squared
  // deviations summing to 0.012, giving sqrt(0.0024) ≈ 0.049.
  average.energy_variation = std::sqrt(spread / 5.0);
  return average;
}

}  // namespace zelvo::analysis
