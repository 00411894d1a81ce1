/*
 * Checks the set-phase decision functions and the whole-number text used in their reasons against
 * a table of measures with the category, status, confidence and reason each must give. A
 * value-parameterized GoogleTest suite feeds each Case row to decide_techno_category or
 * decide_house_category and names the test after the row's words. The expected confidences are 0.3
 * times the analysis confidence plus 0.7 times a per-rule confidence, held between 0 and 0.99. The
 * status follows that value: AUTO from 0.9, SUGGESTED from 0.7 and REVIEW below. Two plain tests
 * pin the status boundaries and the rounding of printed numbers.
 */
#include "library/commands/set_phase.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

using namespace zelvo::library;

namespace {

// Quiet NaN serves two purposes. As an input measure it shows that every comparison against it
// fails. As an expected confidence it tells the test to check the result with isnan rather than
// equality.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the table: the measures handed to the decision, and the category, status, confidence
// and reason it must give. house picks decide_house_category, the only function that takes bass,
// so techno rows carry bass 0. what is printed as the parameter and, through case_name, becomes
// the test name, so no two rows may share it.
struct Case {
  const char* what;
  bool house;
  // Raw measures as the rows give them. The rules may count bpm doubled (65 scores as 130) while
  // the reason still prints 65.
  double bpm, energy, drive, brightness, bass, analysis_confidence;
  const char* category;
  const char* status;
  double confidence;  // NaN: expected not a number
  // The measures rounded to whole numbers, then the rule's phrase after the arrow. House reasons
  // drop brightness, and the House closer drops the tempo as well.
  const char* reason;
};

// Prints a case as its words wherever GoogleTest shows the parameter (the default prints the raw
// bytes).
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Every rule of both cascades, their boundaries, the rounding of reason numbers and NaN inputs.
const Case kCases[] = {
    {"techno closer: energy 60, drive 60, brightness 40", false, 128, 60, 60, 40, 0, 0.8, "CLOSER",
     "SUGGESTED", 0.842,
     "BPM 128 + Energy 60 + Drive 60 + Brightness 40 -> kontrollierter, dunkler Ausklang"},
    {"techno dark warm-up: energy 70 is too high for the closer, brightness 25", false, 128, 70, 70,
     25, 0, 1.0, "WARM-UP", "AUTO", 0.902,
     "BPM 128 + Energy 70 + Drive 70 + Brightness 25 -> dark, controlled warm-up character"},
    {"techno peak intensity: energy 88 with drive 40 at 133 bpm", false, 133, 88, 40, 50, 0, 1.0,
     "PEAK TIME", "AUTO", 0.958,
     "BPM 133 + Energy 88 + Drive 40 + Brightness 50 -> high Peak-Time intensity"},
    {"techno set opening: 132.9 bpm misses the peak tempo branch, score 57.3, prints 133", false,
     132.9, 88, 40, 50, 0, 1.0, "WARM-UP", "SUGGESTED", 0.846,
     "BPM 133 + Energy 88 + Drive 40 + Brightness 50 -> suitable for a controlled set opening"},
    {"techno peak intensity: energy 81 and drive 59.5", false, 128, 81, 59.5, 50, 0, 1.0,
     "PEAK TIME", "AUTO", 0.958,
     "BPM 128 + Energy 81 + Drive 60 + Brightness 50 -> high Peak-Time intensity"},
    {"techno peak intensity: drive 65 and brightness 90", false, 128, 70, 65, 90, 0, 1.0,
     "PEAK TIME", "AUTO", 0.958,
     "BPM 128 + Energy 70 + Drive 65 + Brightness 90 -> high Peak-Time intensity"},
    {"techno peak suitability: score 68.5 without the intensity tests", false, 132, 100, 40, 80, 0,
     1.0, "PEAK TIME", "AUTO", 0.972,
     "BPM 132 + Energy 100 + Drive 40 + Brightness 80 -> high Peak-Time suitability"},
    {"techno controlled build-up: 128 bpm, energy 85, brightness 70 at score 57", false, 128, 85,
     50, 70, 0, 1.0, "BUILD", "AUTO", 0.916,
     "BPM 128 + Energy 85 + Drive 50 + Brightness 70 -> controlled build-up"},
    {"techno build-up / driving: score 63.5 below 127 bpm", false, 126, 95, 40, 80, 0, 1.0, "BUILD",
     "AUTO", 0.93,
     "BPM 126 + Energy 95 + Drive 40 + Brightness 80 -> suitable for build-up / driving"},
    {"techno medium intensity: score 58.5", false, 140, 80, 80, 50, 0, 1.0, "BUILD", "SUGGESTED",
     0.888, "BPM 140 + Energy 80 + Drive 80 + Brightness 50 -> medium intensity"},
    // Counted at 130 the score is 59 (medium intensity); taken undoubled it would be 56.5 (the
    // set opening).
    {"bpm 65 counts as 130 in the score, prints 65", false, 65, 80, 80, 70, 0, 1.0, "BUILD",
     "SUGGESTED", 0.888, "BPM 65 + Energy 80 + Drive 80 + Brightness 70 -> medium intensity"},
    {"techno set opening: no other rule holds", false, 120, 70, 70, 60, 0, 1.0, "WARM-UP",
     "SUGGESTED", 0.846,
     "BPM 120 + Energy 70 + Drive 70 + Brightness 60 -> suitable for a controlled set opening"},
    {"analysis confidence 0.9933 gives 0.89999, below AUTO", false, 128, 60, 60, 40, 0, 0.9933,
     "CLOSER", "SUGGESTED", 0.89999,
     "BPM 128 + Energy 60 + Drive 60 + Brightness 40 -> kontrollierter, dunkler Ausklang"},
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
    {"NaN bpm fails the peak tempo branch and the controlled build-up", false, kNaN, 88, 40, 70, 0,
     1.0, "WARM-UP", "SUGGESTED", 0.846,
     "BPM NaN + Energy 88 + Drive 40 + Brightness 70 -> suitable for a controlled set opening"},

    {"house warm-up: energy 60, drive 50, 62 bpm prints its double", true, 62, 60, 50, 40, 50, 1.0,
     "WARM-UP", "SUGGESTED", 0.888, "BPM 124 + Energy 60 + Drive 50 -> controlled House warm-up"},
    {"house peak: energy 90, drive 60, 90 bpm is not doubled", true, 90, 90, 60, 40, 50, 1.0,
     "PEAK TIME", "AUTO", 0.944, "BPM 90 + Energy 90 + Drive 60 -> high House intensity"},
    {"house closer: bass 77 keeps the weighted sum at 69.95", true, 128, 90, 50, 45, 77, 1.0,
     "CLOSER", "SUGGESTED", 0.874,
     "Energy 90 + Drive 50 + Brightness 45 -> controlled House closer"},
    {"house build: bass 77.5 makes the weighted sum exactly 70", true, 128, 90, 50, 45, 77.5, 1.0,
     "BUILD", "AUTO", 0.902, "BPM 128 + Energy 90 + Drive 50 -> progressive House build"},
    {"house build: 89.75 bpm doubled prints 180, tie to even", true, 89.75, 75, 70, 60, 50, 0.2,
     "BUILD", "REVIEW", 0.662, "BPM 180 + Energy 75 + Drive 70 -> progressive House build"},
    {"NaN bass fails the house closer", true, 128, 90, 50, 45, kNaN, 1.0, "BUILD", "AUTO", 0.902,
     "BPM 128 + Energy 90 + Drive 50 -> progressive House build"},

    // Every bound met exactly: each rule still holds, so a strict comparison in place of a
    // non-strict one changes the row. The scores 68, 63 and 58 are exact in doubles.
    {"techno closer at energy 65, drive 70, brightness 50", false, 128, 65, 70, 50, 0, 1.0,
     "CLOSER", "AUTO", 0.902,
     "BPM 128 + Energy 65 + Drive 70 + Brightness 50 -> kontrollierter, dunkler Ausklang"},
    {"techno dark warm-up at energy 75, drive 75, brightness 30", false, 128, 75, 75, 30, 0, 1.0,
     "WARM-UP", "AUTO", 0.902,
     "BPM 128 + Energy 75 + Drive 75 + Brightness 30 -> dark, controlled warm-up character"},
    {"techno peak intensity at energy 88, drive 50", false, 120, 88, 50, 50, 0, 1.0, "PEAK TIME",
     "AUTO", 0.958, "BPM 120 + Energy 88 + Drive 50 + Brightness 50 -> high Peak-Time intensity"},
    {"techno peak intensity at drive 30 and 133 bpm", false, 133, 88, 30, 50, 0, 1.0, "PEAK TIME",
     "AUTO", 0.958, "BPM 133 + Energy 88 + Drive 30 + Brightness 50 -> high Peak-Time intensity"},
    {"techno peak suitability at score 68, the controlled build-up would hold too", false, 130, 100,
     20, 70, 0, 1.0, "PEAK TIME", "AUTO", 0.972,
     "BPM 130 + Energy 100 + Drive 20 + Brightness 70 -> high Peak-Time suitability"},
    {"techno controlled build-up at 127 bpm, energy 83, brightness 65", false, 127, 83, 40, 65, 0,
     1.0, "BUILD", "AUTO", 0.916,
     "BPM 127 + Energy 83 + Drive 40 + Brightness 65 -> controlled build-up"},
    {"techno build-up / driving at score 63", false, 126, 80, 100, 70, 0, 1.0, "BUILD", "AUTO",
     0.93, "BPM 126 + Energy 80 + Drive 100 + Brightness 70 -> suitable for build-up / driving"},
    {"techno medium intensity at score 58", false, 126, 74, 98, 68, 0, 1.0, "BUILD", "SUGGESTED",
     0.888, "BPM 126 + Energy 74 + Drive 98 + Brightness 68 -> medium intensity"},
    {"confidence exactly 0.9 is AUTO", false, 126, 80, 100, 70, 0, 0.9, "BUILD", "AUTO", 0.9,
     "BPM 126 + Energy 80 + Drive 100 + Brightness 70 -> suitable for build-up / driving"},
    {"confidence exactly 0.7 is SUGGESTED", false, 133, 88, 30, 50, 0, 0.14, "PEAK TIME",
     "SUGGESTED", 0.7,
     "BPM 133 + Energy 88 + Drive 30 + Brightness 50 -> high Peak-Time intensity"},
    {"house warm-up at energy 68, drive 55", true, 128, 68, 55, 50, 50, 1.0, "WARM-UP", "SUGGESTED",
     0.888, "BPM 128 + Energy 68 + Drive 55 -> controlled House warm-up"},
    {"house peak at energy 88, drive 55", true, 128, 88, 55, 50, 50, 1.0, "PEAK TIME", "AUTO",
     0.944, "BPM 128 + Energy 88 + Drive 55 -> high House intensity"},
    {"house closer at drive 60, brightness 45", true, 128, 70, 60, 45, 0, 1.0, "CLOSER",
     "SUGGESTED", 0.874, "Energy 70 + Drive 60 + Brightness 45 -> controlled House closer"},
};

// Empty fixture: each instantiated test receives one Case through GetParam.
class SetPhaseRules : public ::testing::TestWithParam<Case> {};

TEST_P(SetPhaseRules, DecidesCategoryStatusConfidenceAndReason) {
  const Case& c = GetParam();
  // Only the house call passes bass. That is why the house closer row with bass 77 and the build
  // row with bass 77.5 can differ in nothing else and still reach different categories.
  const SortDecision d = c.house ? decide_house_category(c.bpm, c.energy, c.drive, c.brightness,
                                                         c.bass, c.analysis_confidence)
                                 : decide_techno_category(c.bpm, c.energy, c.drive, c.brightness,
                                                          c.analysis_confidence);
  EXPECT_EQ(d.category, c.category);
  EXPECT_EQ(d.status, c.status);
  // EXPECT_DOUBLE_EQ never holds when either side is NaN, so an expected NaN is checked as "the
  // result is NaN too". The NaN analysis-confidence row depends on this.
  if (std::isnan(c.confidence)) {
    EXPECT_TRUE(std::isnan(d.confidence)) << d.confidence;
  } else {
    // EXPECT_DOUBLE_EQ allows a few units in the last place. So 0.842 matches 0.3 * 0.8 + 0.7 *
    // 0.86 even if the two doubles differ in their final bits.
    EXPECT_DOUBLE_EQ(d.confidence, c.confidence);
  }
  // The reason is compared as exact text, so it also pins the rounding of every printed number and
  // the House tempo printing. Tempos of 62 and 89.75 print doubled as 124 and 180, while 90 and
  // 128 print as they are.
  EXPECT_EQ(d.reason, c.reason);
}

// The case's words as its test name: GoogleTest allows only letters, digits and underscores, so
// every other run of characters becomes one underscore. Two cases with the same words would stop
// the suite at registration.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char ch : std::string_view(info.param.what)) {
    // The cast to unsigned char keeps isalnum defined for bytes above 127, such as those of a
    // non-ASCII letter.
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      name += ch;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// Registers one test per table row under the prefix Table, each named by case_name.
INSTANTIATE_TEST_SUITE_P(Table, SetPhaseRules, ::testing::ValuesIn(kCases), case_name);

TEST(SetPhaseStatus, BoundaryIsTheExactDoubleSum) {
  // 0.3 + 0.7 * 0.86 is 0.9019999999999999 in doubles, still at or above 0.9.
  EXPECT_EQ(decide_techno_category(128, 60, 60, 40, 1.0).status, "AUTO");
  // Rule confidence 0.84 with analysis confidence 1 gives 0.888: the highest rule below 0.86
  // never reaches AUTO.
  EXPECT_EQ(decide_techno_category(140, 80, 80, 50, 1.0).status, "SUGGESTED");
  // Just under 0.7 is REVIEW: 0.3 * A + 0.546 < 0.7 for A = 0.51.
  EXPECT_EQ(decide_techno_category(120, 70, 70, 60, 0.51).status, "REVIEW");
  // Here 0.3 * 0.52 + 0.546 is 0.702, so one hundredth more analysis confidence crosses into
  // SUGGESTED. The 0.546 is 0.7 times the set opening's rule confidence of 0.78.
  EXPECT_EQ(decide_techno_category(120, 70, 70, 60, 0.52).status, "SUGGESTED");
}

// Rounding goes to the even neighbour on halves (0.5 to 0, 1.5 to 2, 2.5 to 2). Anything that
// rounds to zero from below, including -0.0 and -1e-300, keeps its minus sign. 1e21 is written in
// full digits, not in exponent form.
TEST(WholeNumberText, RoundsHalvesToEvenAndKeepsTheSign) {
  // 0.49999999999999994 is the largest double below 0.5. Adding 0.5 to it gives 1.0 in doubles,
  // yet the expected text is 0.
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
  // Streams the input value on failure, because the expected text alone does not show which entry
  // broke.
  for (const auto& [v, text] : cases) EXPECT_EQ(whole_number_text(v), text) << v;
}

}  // namespace
