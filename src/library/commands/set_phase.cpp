#include "library/commands/set_phase.hpp"

#include <cmath>
#include <cstdio>

namespace zelvo::library {
namespace {

// Bounds written as comparisons so that a value that is not a number stays one: every
// comparison with it is false and it passes through unchanged.
double at_least(double x, double lo) { return x < lo ? lo : x; }
double at_most(double x, double hi) { return x > hi ? hi : x; }
double clamp(double x, double lo, double hi) { return at_most(at_least(x, lo), hi); }

// Tracks below 90 BPM are taken as half-time and counted at double tempo.
double effective_tempo(double bpm) { return bpm < 90.0 ? 2.0 * bpm : bpm; }

double final_confidence(double analysis_confidence, double rule_confidence) {
  const double sum = 0.3 * analysis_confidence + 0.7 * rule_confidence;
  return at_most(at_least(sum, 0.0), 0.99);
}

const char* status_for(double confidence) {
  if (confidence >= 0.9) return kStatusAuto;
  if (confidence >= 0.7) return kStatusSuggested;
  return kStatusReview;  // also when the confidence is not a number
}

SortDecision decide(const char* category, double rule_confidence, double analysis_confidence,
                    std::string reason) {
  const double c = final_confidence(analysis_confidence, rule_confidence);
  return SortDecision{category, status_for(c), c, std::move(reason)};
}

std::string techno_reason(double bpm, double e, double d, double b, const char* ending) {
  return "BPM " + whole_number_text(bpm) + " + Energy " + whole_number_text(e) + " + Drive " +
         whole_number_text(d) + " + Brightness " + whole_number_text(b) + " -> " + ending;
}

std::string house_reason(double tempo, double e, double d, const char* ending) {
  return "BPM " + whole_number_text(tempo) + " + Energy " + whole_number_text(e) + " + Drive " +
         whole_number_text(d) + " -> " + ending;
}

}  // namespace

std::string whole_number_text(double v) {
  // glibc prints "-nan" or "nan" depending on the sign bit; one spelling is kept instead.
  if (std::isnan(v)) return "NaN";
  char buf[400];  // the largest double has 309 digits
  // "%.0f" rounds the exact binary value, ties to even, and keeps the sign of a negative zero.
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

SortDecision decide_techno_category(double bpm, double energy, double drive, double brightness,
                                    double analysis_confidence) {
  const double e = energy;
  const double d = drive;
  const double b = brightness;
  const double a = analysis_confidence;
  auto reason = [&](const char* ending) { return techno_reason(bpm, e, d, b, ending); };

  if (e <= 65 && d <= 70 && b <= 50) {
    return decide(kPhaseCloser, 0.86, a, reason("kontrollierter, dunkler Ausklang"));
  }
  if (e <= 75 && d <= 75 && b <= 30) {
    return decide(kPhaseWarmUp, 0.86, a, reason("dark, controlled warm-up character"));
  }
  // The tempo tests use the stored bpm; only the score counts half-time tracks double.
  if ((e >= 88 && (d >= 50 || (d >= 30 && bpm >= 133))) || (e >= 81 && d >= 59.5) ||
      (d >= 65 && b >= 90)) {
    return decide(kPhasePeakTime, 0.94, a, reason("high Peak-Time intensity"));
  }
  const double score = ((0.25 * clamp(effective_tempo(bpm) - 130.0, -10.0, 10.0) + 0.7 * e) +
                        0.25 * clamp(d - 80.0, -20.0, 20.0)) +
                       0.15 * clamp(b - 50.0, -20.0, 20.0);
  if (score >= 68) return decide(kPhasePeakTime, 0.96, a, reason("high Peak-Time suitability"));
  if (bpm >= 127 && e >= 83 && b >= 65) {
    return decide(kPhaseBuild, 0.88, a, reason("controlled build-up"));
  }
  if (score >= 63) return decide(kPhaseBuild, 0.90, a, reason("suitable for build-up / driving"));
  if (score >= 58) return decide(kPhaseBuild, 0.84, a, reason("medium intensity"));
  return decide(kPhaseWarmUp, 0.78, a, reason("suitable for a controlled set opening"));
}

SortDecision decide_house_category(double bpm, double energy, double drive, double brightness,
                                   double bass, double analysis_confidence) {
  const double t = effective_tempo(bpm);
  const double e = energy;
  const double d = drive;
  const double b = brightness;
  const double a = analysis_confidence;

  if (e <= 68 && d <= 55) {
    return decide(kPhaseWarmUp, 0.84, a, house_reason(t, e, d, "controlled House warm-up"));
  }
  if (e >= 88 && d >= 55) {
    return decide(kPhasePeakTime, 0.92, a, house_reason(t, e, d, "high House intensity"));
  }
  if (d <= 60 && b <= 45 && ((0.45 * e + 0.3 * d) + 0.15 * b) + 0.1 * bass < 70) {
    return decide(kPhaseCloser, 0.82, a,
                  "Energy " + whole_number_text(e) + " + Drive " + whole_number_text(d) +
                      " + Brightness " + whole_number_text(b) + " -> controlled House closer");
  }
  return decide(kPhaseBuild, 0.86, a, house_reason(t, e, d, "progressive House build"));
}

}  // namespace zelvo::library
