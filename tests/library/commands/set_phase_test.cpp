#include "library/commands/set_phase.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

using namespace zelvo::library;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* what;
  bool house;
  double bpm, energy, drive, brightness, bass, analysis_confidence;
  const char* category;
  const char* status;
  double confidence;  // NaN: expected not a number
  const char* reason;
};

// Keeps the listed test names short and stable (the default prints the raw bytes).
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Every rule of both cascades, their boundaries, the rounding of reason numbers and NaN inputs.
const Case kCases[] = {
    {"T1 closer", false, 128, 60, 60, 40, 0, 0.8, "CLOSER", "SUGGESTED", 0.842,
     "BPM 128 + Energy 60 + Drive 60 + Brightness 40 -> kontrollierter, dunkler Ausklang"},
    {"T2 after T1 fails on energy", false, 128, 70, 70, 25, 0, 1.0, "WARM-UP", "AUTO", 0.902,
     "BPM 128 + Energy 70 + Drive 70 + Brightness 25 -> dark, controlled warm-up character"},
    {"T3 through the tempo branch at 133", false, 133, 88, 40, 50, 0, 1.0, "PEAK TIME", "AUTO",
     0.958, "BPM 133 + Energy 88 + Drive 40 + Brightness 50 -> high Peak-Time intensity"},
    {"132.9 misses T3, S 57.3 falls to T8, prints 133", false, 132.9, 88, 40, 50, 0, 1.0, "WARM-UP",
     "SUGGESTED", 0.846,
     "BPM 133 + Energy 88 + Drive 40 + Brightness 50 -> suitable for a controlled set opening"},
    {"T3 energy and drive branch", false, 128, 81, 59.5, 50, 0, 1.0, "PEAK TIME", "AUTO", 0.958,
     "BPM 128 + Energy 81 + Drive 60 + Brightness 50 -> high Peak-Time intensity"},
    {"T3 drive and brightness branch", false, 128, 70, 65, 90, 0, 1.0, "PEAK TIME", "AUTO", 0.958,
     "BPM 128 + Energy 70 + Drive 65 + Brightness 90 -> high Peak-Time intensity"},
    {"T4 score 68.5 without T3", false, 132, 100, 40, 80, 0, 1.0, "PEAK TIME", "AUTO", 0.972,
     "BPM 132 + Energy 100 + Drive 40 + Brightness 80 -> high Peak-Time suitability"},
    {"T5 controlled build-up, S about 57", false, 128, 85, 50, 70, 0, 1.0, "BUILD", "AUTO", 0.916,
     "BPM 128 + Energy 85 + Drive 50 + Brightness 70 -> controlled build-up"},
    {"T6 score 63.5, bpm below T5", false, 126, 95, 40, 80, 0, 1.0, "BUILD", "AUTO", 0.93,
     "BPM 126 + Energy 95 + Drive 40 + Brightness 80 -> suitable for build-up / driving"},
    {"T7 score 58.5", false, 140, 80, 80, 50, 0, 1.0, "BUILD", "SUGGESTED", 0.888,
     "BPM 140 + Energy 80 + Drive 80 + Brightness 50 -> medium intensity"},
    // Counted at 130 the score is 59 (T7); taken undoubled it would be 56.5 (T8).
    {"bpm 65 counts as 130 in the score, prints 65", false, 65, 80, 80, 70, 0, 1.0, "BUILD",
     "SUGGESTED", 0.888, "BPM 65 + Energy 80 + Drive 80 + Brightness 70 -> medium intensity"},
    {"T8 fallback", false, 120, 70, 70, 60, 0, 1.0, "WARM-UP", "SUGGESTED", 0.846,
     "BPM 120 + Energy 70 + Drive 70 + Brightness 60 -> suitable for a controlled set opening"},
    {"A 0.9933 gives 0.89999, below AUTO", false, 128, 60, 60, 40, 0, 0.9933, "CLOSER", "SUGGESTED",
     0.89999, "BPM 128 + Energy 60 + Drive 60 + Brightness 40 -> kontrollierter, dunkler Ausklang"},
    {"confidence floor 0", false, 128, 60, 60, 40, 0, -5.0, "CLOSER", "REVIEW", 0.0,
     "BPM 128 + Energy 60 + Drive 60 + Brightness 40 -> kontrollierter, dunkler Ausklang"},
    {"confidence cap 0.99", false, 128, 60, 60, 40, 0, 2.0, "CLOSER", "AUTO", 0.99,
     "BPM 128 + Energy 60 + Drive 60 + Brightness 40 -> kontrollierter, dunkler Ausklang"},
    {"halves round to even, negative keeps -0", false, 126.5, 64.5, 65.5, -0.4, 0, 1.0, "CLOSER",
     "AUTO", 0.902,
     "BPM 126 + Energy 64 + Drive 66 + Brightness -0 -> kontrollierter, dunkler Ausklang"},
    {"127.5 rounds up to the even 128", false, 127.5, 60, 60, 40, 0, 1.0, "CLOSER", "AUTO", 0.902,
     "BPM 128 + Energy 60 + Drive 60 + Brightness 40 -> kontrollierter, dunkler Ausklang"},
    {"NaN energy fails every energy test and the score", false, 128, kNaN, 50, 50, 0, 1.0,
     "WARM-UP", "SUGGESTED", 0.846,
     "BPM 128 + Energy NaN + Drive 50 + Brightness 50 -> suitable for a controlled set opening"},
    {"NaN confidence gives REVIEW", false, 128, 60, 60, 40, 0, kNaN, "CLOSER", "REVIEW", kNaN,
     "BPM 128 + Energy 60 + Drive 60 + Brightness 40 -> kontrollierter, dunkler Ausklang"},
    {"NaN bpm: T3 tempo branch and T5 fail", false, kNaN, 88, 40, 70, 0, 1.0, "WARM-UP",
     "SUGGESTED", 0.846,
     "BPM NaN + Energy 88 + Drive 40 + Brightness 70 -> suitable for a controlled set opening"},

    {"H1 warm-up, bpm 62 prints its double", true, 62, 60, 50, 40, 50, 1.0, "WARM-UP", "SUGGESTED",
     0.888, "BPM 124 + Energy 60 + Drive 50 -> controlled House warm-up"},
    {"H2 peak, bpm 90 is not doubled", true, 90, 90, 60, 40, 50, 1.0, "PEAK TIME", "AUTO", 0.944,
     "BPM 90 + Energy 90 + Drive 60 -> high House intensity"},
    {"H3 closer with bass 77 (sum 69.95)", true, 128, 90, 50, 45, 77, 1.0, "CLOSER", "SUGGESTED",
     0.874, "Energy 90 + Drive 50 + Brightness 45 -> controlled House closer"},
    {"bass 77.5 makes the sum exactly 70: H4", true, 128, 90, 50, 45, 77.5, 1.0, "BUILD", "AUTO",
     0.902, "BPM 128 + Energy 90 + Drive 50 -> progressive House build"},
    {"H4 doubled tempo 89.75 prints 180 (tie to even)", true, 89.75, 75, 70, 60, 50, 0.2, "BUILD",
     "REVIEW", 0.662, "BPM 180 + Energy 75 + Drive 70 -> progressive House build"},
    {"NaN bass fails H3", true, 128, 90, 50, 45, kNaN, 1.0, "BUILD", "AUTO", 0.902,
     "BPM 128 + Energy 90 + Drive 50 -> progressive House build"},

    // Every bound met exactly: each rule still holds, so a strict comparison in place of a
    // non-strict one changes the row. The scores 68, 63 and 58 are exact in doubles.
    {"T1 at E 65, D 70, B 50", false, 128, 65, 70, 50, 0, 1.0, "CLOSER", "AUTO", 0.902,
     "BPM 128 + Energy 65 + Drive 70 + Brightness 50 -> kontrollierter, dunkler Ausklang"},
    {"T2 at E 75, D 75, B 30", false, 128, 75, 75, 30, 0, 1.0, "WARM-UP", "AUTO", 0.902,
     "BPM 128 + Energy 75 + Drive 75 + Brightness 30 -> dark, controlled warm-up character"},
    {"T3 at E 88, D 50", false, 120, 88, 50, 50, 0, 1.0, "PEAK TIME", "AUTO", 0.958,
     "BPM 120 + Energy 88 + Drive 50 + Brightness 50 -> high Peak-Time intensity"},
    {"T3 tempo branch at D 30, bpm 133", false, 133, 88, 30, 50, 0, 1.0, "PEAK TIME", "AUTO",
     0.958, "BPM 133 + Energy 88 + Drive 30 + Brightness 50 -> high Peak-Time intensity"},
    {"T4 at S 68 (T5 would hold too)", false, 130, 100, 20, 70, 0, 1.0, "PEAK TIME", "AUTO",
     0.972, "BPM 130 + Energy 100 + Drive 20 + Brightness 70 -> high Peak-Time suitability"},
    {"T5 at bpm 127, E 83, B 65", false, 127, 83, 40, 65, 0, 1.0, "BUILD", "AUTO", 0.916,
     "BPM 127 + Energy 83 + Drive 40 + Brightness 65 -> controlled build-up"},
    {"T6 at S 63", false, 126, 80, 100, 70, 0, 1.0, "BUILD", "AUTO", 0.93,
     "BPM 126 + Energy 80 + Drive 100 + Brightness 70 -> suitable for build-up / driving"},
    {"T7 at S 58", false, 126, 74, 98, 68, 0, 1.0, "BUILD", "SUGGESTED", 0.888,
     "BPM 126 + Energy 74 + Drive 98 + Brightness 68 -> medium intensity"},
    {"confidence exactly 0.9 is AUTO", false, 126, 80, 100, 70, 0, 0.9, "BUILD", "AUTO", 0.9,
     "BPM 126 + Energy 80 + Drive 100 + Brightness 70 -> suitable for build-up / driving"},
    {"confidence exactly 0.7 is SUGGESTED", false, 133, 88, 30, 50, 0, 0.14, "PEAK TIME",
     "SUGGESTED", 0.7,
     "BPM 133 + Energy 88 + Drive 30 + Brightness 50 -> high Peak-Time intensity"},
    {"H1 at E 68, D 55", true, 128, 68, 55, 50, 50, 1.0, "WARM-UP", "SUGGESTED", 0.888,
     "BPM 128 + Energy 68 + Drive 55 -> controlled House warm-up"},
    {"H2 at E 88, D 55", true, 128, 88, 55, 50, 50, 1.0, "PEAK TIME", "AUTO", 0.944,
     "BPM 128 + Energy 88 + Drive 55 -> high House intensity"},
    {"H3 at D 60, B 45", true, 128, 70, 60, 45, 0, 1.0, "CLOSER", "SUGGESTED", 0.874,
     "Energy 70 + Drive 60 + Brightness 45 -> controlled House closer"},
};

class SetPhaseRules : public ::testing::TestWithParam<Case> {};

TEST_P(SetPhaseRules, DecidesCategoryStatusConfidenceAndReason) {
  const Case& c = GetParam();
  const SortDecision d = c.house ? decide_house_category(c.bpm, c.energy, c.drive, c.brightness,
                                                         c.bass, c.analysis_confidence)
                                 : decide_techno_category(c.bpm, c.energy, c.drive, c.brightness,
                                                          c.analysis_confidence);
  EXPECT_EQ(d.category, c.category);
  EXPECT_EQ(d.status, c.status);
  if (std::isnan(c.confidence)) {
    EXPECT_TRUE(std::isnan(d.confidence)) << d.confidence;
  } else {
    EXPECT_DOUBLE_EQ(d.confidence, c.confidence);
  }
  EXPECT_EQ(d.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(Table, SetPhaseRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::to_string(info.index);
                         });

TEST(SetPhaseStatus, BoundaryIsTheExactDoubleSum) {
  // 0.3 + 0.7 * 0.86 is 0.9019999999999999 in doubles, still at or above 0.9.
  EXPECT_EQ(decide_techno_category(128, 60, 60, 40, 1.0).status, "AUTO");
  // Rule 0.84 with A = 1 gives 0.888: the highest rule below 0.86 never reaches AUTO.
  EXPECT_EQ(decide_techno_category(140, 80, 80, 50, 1.0).status, "SUGGESTED");
  // Just under 0.7 is REVIEW: 0.3 * A + 0.546 < 0.7 for A = 0.51.
  EXPECT_EQ(decide_techno_category(120, 70, 70, 60, 0.51).status, "REVIEW");
  EXPECT_EQ(decide_techno_category(120, 70, 70, 60, 0.52).status, "SUGGESTED");
}

TEST(WholeNumberText, RoundsHalvesToEvenAndKeepsTheSign) {
  const std::pair<double, const char*> cases[] = {
      {0.5, "0"},
      {1.5, "2"},
      {2.5, "2"},
      {-2.5, "-2"},
      {-0.5, "-0"},
      {-0.0, "-0"},
      {0.0, "0"},
      {99.49999, "99"},
      {1e21, "1000000000000000000000"},
      {0.49999999999999994, "0"},
      {-1e-300, "-0"},
      {1234567.5, "1234568"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(whole_number_text(v), text) << v;
}

}  // namespace
