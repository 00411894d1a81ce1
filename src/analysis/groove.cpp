/*
 * Places each weak onset peak on a beat grid and sorts it into on-beat, off-beat and sixteenth
 * windows. The grid's period comes from the tempo, and its phase is the offset whose positions
 * carry the most onset. analyse_groove checks the tempo first and runs groove_score only when a
 * beat spans at least 4 frames. The older strong-peak measure is used whenever no new score comes
 * out.
 */
#include "analysis/groove.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "analysis/numeric.hpp"

namespace zelvo::analysis {
namespace {

constexpr double kMinPeriod = 4.0;
// Half width, in beats, of every window: on-beat within 0.125 of 0 or 1, off-beat within 0.125 of
// 0.5, sixteenth within 0.125 of 0.25 or 0.75.
constexpr double kHalfWidth = 0.125;
constexpr std::size_t kMinWeakPeaks = 20;
constexpr double kLn3 = 1.0986122886681098;

// The grid offset whose positions carry the greatest mean onset; the smaller phase wins ties.
std::size_t search_phase(std::span<const double> onset, double period) {
  const std::size_t n = onset.size();
  // Phases at or beyond the end of the curve have no positions, so they need no visit.
  const std::size_t phases = std::min(to_index(std::ceil(period)), n);
  std::size_t best_phase = 0;
  double best_mean = -std::numeric_limits<double>::infinity();
  for (std::size_t p = 0; p < phases; ++p) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t l = 0;; ++l) {
      const std::size_t q =
          to_index(round_half_away(static_cast<double>(p) + static_cast<double>(l) * period));
      if (q >= n) break;
      sum += onset[q];
      ++count;
    }
    if (count == 0) continue;
    const double mean = sum / static_cast<double>(count);
    if (mean > best_mean) {
      best_mean = mean;
      best_phase = p;
    }
  }
  return best_phase;
}

double beat_fraction(std::size_t t, std::size_t phase, double period) {
  // Place of frame t within its beat, in [0, 1). Frames before the phase give a negative fmod that
  // is lifted by 1, so t = 3, phase 5 and period 10 give -0.2 + 1 = 0.8.
  double f = std::fmod((static_cast<double>(t) - static_cast<double>(phase)) / period, 1.0);
  if (f < 0.0) f += 1.0;
  return f;
}

// One term -p ln p of the class entropy, subtracted in class order; empty classes are left out.
void subtract_entropy_term(double& h, bool& first, std::size_t count, std::size_t total) {
  if (count == 0) return;
  const double p = static_cast<double>(count) / static_cast<double>(total);
  const double term = p * std::log(p);
  // The first nonempty class sets h and later ones subtract from it, giving -(t1 + t2 + t3) in
  // class order; counts 2, 2, 2 of 6 give ln 3.
  h = first ? -term : h - term;
  first = false;
}

// The groove score and its three lines; absent when fewer than 20 weak peaks leave too little
// to score.
std::optional<double> groove_score(const OnsetAnalysis& a, double bpm, double period,
                                   const LineSink& sink) {
  const std::span<const double> onset = a.onset;
  const std::size_t phase = search_phase(onset, period);

  double on_sum = 0.0, off_sum = 0.0, six_sum = 0.0;
  std::size_t on_count = 0, off_count = 0, other_count = 0, six_count = 0;
  for (const std::size_t t : a.weak_peaks) {
    const double f = beat_fraction(t, phase, period);
    if (min_of(f, 1.0 - f) <= kHalfWidth) {
      on_sum += onset[t];
      ++on_count;
    } else if (std::fabs(f - 0.5) <= kHalfWidth) {
      off_sum += onset[t];
      ++off_count;
    } else {
      ++other_count;
    }
  }
  // A second pass, so the sixteenth windows overlap the others at their edges: f = 0.125 counts as
  // on-beat and as sixteenth, and f = 0.375 as off-beat and as sixteenth. Every peak counted as
  // other is also counted here.
  for (const std::size_t t : a.weak_peaks) {
    const double f = beat_fraction(t, phase, period);
    if (std::fabs(f - 0.25) <= kHalfWidth || std::fabs(f - 0.75) <= kHalfWidth) {
      six_sum += onset[t];
      ++six_count;
    }
  }

  const std::string bpm_text = "bpm=" + fixed(bpm, 2);
  sink.write("ZELVO GROOVE 2 RHYTHM: " + bpm_text + " SIXTEENTH:" + count_text(six_count) +
             " activity=" + fixed(six_sum, 3));

  const double total = (on_sum + off_sum) + six_sum;
  // Off-beat share of the onset weight, with sixteenths counting half: on 4, off 2 and sixteenth 2
  // give (2 + 1) / 8 = 0.375.
  const double offbeat = total > 0.0 ? clamp_to((off_sum + six_sum * 0.5) / total, 0.0, 1.0) : 0.0;

  double distribution = 0.0;
  const std::size_t classes = on_count + off_count + six_count;
  if (classes > 0) {
    double h = 0.0;
    bool first = true;
    subtract_entropy_term(h, first, on_count, classes);
    subtract_entropy_term(h, first, off_count, classes);
    subtract_entropy_term(h, first, six_count, classes);
    // One class alone gives 0; equal counts in all three give 1.
    distribution = clamp_to(h / kLn3, 0.0, 1.0);
  }

  const std::size_t weak = a.weak_peaks.size();
  std::optional<double> score;
  if (weak >= kMinWeakPeaks) {
    double sum_w = 0.0;
    double sum_v = 0.0;
    for (const std::size_t t : a.weak_peaks) {
      const double f = beat_fraction(t, phase, period);
      // g is the nearest sixteenth, 0 .. 4, and w falls from 1 on it to 0 at 0.125 beat away. For
      // example, f = 0.3 gives g = 1, distance 0.05 and w = 0.6.
      const double g = round_half_away(4.0 * f);
      const double w = clamp_to(1.0 + (-8.0) * std::fabs(f + (-0.25) * g), 0.0, 1.0);
      const double v = max_of(onset[t], 0.0);
      sum_w += w * v;
      sum_v += v;
    }
    const double regularity = sum_v > 0.0 ? clamp_to(sum_w / sum_v, 0.0, 1.0) : 0.0;
    score = ((distribution * 0.35 + offbeat * 0.4) + regularity * 0.25) * 100.0;
    sink.write("ZELVO GROOVE 2 SCORE: " + bpm_text + " score=" + fixed(*score, 2) +
               " offbeat=" + fixed(offbeat, 3) + " distribution=" + fixed(distribution, 3) +
               " regularity=" + fixed(regularity, 3));
  } else {
    sink.write("ZELVO GROOVE 2 SCORE: " + bpm_text + " status=INSUFFICIENT DATA");
  }

  const std::string counts = "counts=ON:" + count_text(on_count) + " OFF:" + count_text(off_count) +
                             " OTHER:" + count_text(other_count) + " TOTAL:" + count_text(weak);
  if (weak >= kMinWeakPeaks) {
    const double on_off = on_sum + off_sum;
    const double ratio = on_off > 0.0 ? off_sum / on_off : 0.0;
    sink.write("ZELVO GROOVE 2 EXPERIMENT: " + bpm_text + " phase=" + count_text(phase) +
               " offbeat=" + fixed(off_sum, 3) + " onbeat=" + fixed(on_sum, 3) +
               " ratio=" + fixed(ratio, 3) + " " + counts);
  } else {
    sink.write("ZELVO GROOVE 2 EXPERIMENT: " + bpm_text + " status=INSUFFICIENT DATA " + counts);
  }
  // Absent below 20 weak peaks; all three lines are written either way.
  return score;
}

}  // namespace

double analyse_groove(const OnsetAnalysis& a, const LineSink& sink) {
  std::optional<double> score;
  if (a.bpm && std::isfinite(*a.bpm) && *a.bpm > 0.0 && !a.onset.empty()) {
    const double period = a.frames_per_minute / *a.bpm;
    if (period >= kMinPeriod) score = groove_score(a, *a.bpm, period, sink);
  }

  const double conf = a.tempo_confidence;
  // Older measure: 35 % confidence and 65 % regularity, so 0.6 and 0.8 give 21 + 52 = 73. Without
  // a regularity it is half the confidence, so 0.6 gives 30.
  const double old = a.strong_regularity
                         ? clamp_to((conf * 0.35 + *a.strong_regularity * 0.65) * 100.0, 0.0, 100.0)
                         : conf * 50.0;
  sink.write("ZELVO GROOVE COMPARISON: OLD=" + fixed(old, 2) +
             " NEW=" + (score ? fixed(*score, 2) : std::string("N/A")));
  const double groove = clamp_to(score ? *score : old, 0.0, 100.0);
  sink.write("ZELVO GROOVE ACTIVE DNA: " + fixed(groove, 2));
  return groove;
}

}  // namespace zelvo::analysis
