// The set-phase rules of the smart sort: two fixed cascades that turn a track's stored measures
// into a set phase with a confidence, a status and a one-line reason. Pure functions, so a
// preview and the apply that follows it decide an unchanged row alike.
#pragma once

#include <string>

namespace zelvo::library {

inline constexpr const char* kPhaseWarmUp = "WARM-UP";
inline constexpr const char* kPhaseBuild = "BUILD";
inline constexpr const char* kPhasePeakTime = "PEAK TIME";
inline constexpr const char* kPhaseCloser = "CLOSER";

inline constexpr const char* kStatusAuto = "AUTO";
inline constexpr const char* kStatusSuggested = "SUGGESTED";
inline constexpr const char* kStatusReview = "REVIEW";

struct SortDecision {
  std::string category;
  std::string status;
  double confidence = 0.0;  // 0 to 0.99; not a number when an input was not a number
  std::string reason;
};

SortDecision decide_techno_category(double bpm, double energy, double drive, double brightness,
                                    double analysis_confidence);
SortDecision decide_house_category(double bpm, double energy, double drive, double brightness,
                                   double bass, double analysis_confidence);

// A reason's number: rounded to a whole number, ties to the even one, "-0" kept for a negative
// value that rounds to zero.
std::string whole_number_text(double v);

}  // namespace zelvo::library
