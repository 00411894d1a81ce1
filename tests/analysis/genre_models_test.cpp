// The genre, sonic character and subgenre models: the worked examples, the tie and threshold
// rules, unusable features, the profile text rules and the classification lines.
#include "analysis/genre_models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/diagnostics.hpp"
#include "analysis/subgenre_profiles.hpp"

namespace zelvo::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// genre_model_score puts this feature set in House, and its DEEP HOUSE profile scores exactly 1.0.
GenreFeatures deep_house_means() {
  GenreFeatures f;
  f.bpm = 123.01296009215538;
  f.beat_regularity = 0.573743635301499;
  f.kick_strength = 0.47648400569170063;
  f.offbeat_strength = 0.028038596989698794;
  f.bass_energy = 67.13601310471861;
  f.bass_pulse = 0.017960188309332156;
  f.spectral_centroid = 3944.792502833952;
  f.spectral_contrast = 0.975456020277887;
  f.spectral_flux = 0.2819295628723731;
  f.rms = 0.25026511061493734;
  f.onset_strength = 0.01465265609824527;
  f.dynamic_range = 0.5479227251251104;
  f.harmonic_energy = 0.3960341325983603;
  f.energy_variation = 0.06089697999970833;
  return f;
}

// Scores are turned into four-decimal text, so the expected lists do not depend on the last bits
// of each score.
std::vector<std::pair<std::string, std::string>> rounded(std::vector<SubgenreCandidate> c) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, score] : c) out.emplace_back(name, fixed(score, 4));
  return out;
}

// All-zero features are accepted. Their logit of 3.9979... is positive, which selects Techno, and
// the confidence is |tanh(z / 2)| = tanh(1.999) = 0.9640.
TEST(GenreModels, AllZeroFeatures) {
  const GenreFeatures zero;
  const auto genre = genre_model_score(zero);
  ASSERT_TRUE(genre.has_value());
  EXPECT_EQ(genre->genre_class, GenreClass::techno);
  EXPECT_EQ(genre->confidence, std::fabs(std::tanh(3.99791657175196 / 2.0)));
  EXPECT_EQ(fixed(genre->confidence, 4), "0.9640");

  const auto sonic = score_sonic_character(zero);
  ASSERT_TRUE(sonic.has_value());
  // The margin 0.32 = 0.7 - 0.38 is the best minus the second score. It lies above 0.08, so the
  // result is not ambiguous.
  EXPECT_EQ(sonic->character, "DARK & HYPNOTIC");  // 0.7 against 0.38, 0, 0
  EXPECT_EQ(fixed(sonic->margin, 4), "0.3200");
  EXPECT_FALSE(sonic->ambiguous);

  // Candidates keep a fixed order and are not sorted by score: the best, MINIMAL DEEP TECH, comes
  // last.
  EXPECT_EQ(rounded(techno_candidates(zero)), (std::vector<std::pair<std::string, std::string>>{
                                                  {"HYPNOTIC TECHNO", "0.0917"},
                                                  {"RAW TECHNO", "0.0493"},
                                                  {"DEEP TECHNO", "0.1141"},
                                                  {"PEAK TIME / DRIVING TECHNO", "0.2070"},
                                                  {"MINIMAL DEEP TECH", "0.3736"}}));
  std::vector<std::string> lines;
  const auto match = score_subgenres(GenreClass::techno, zero, LineSink(&lines));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->genre, "TECHNO");
  EXPECT_EQ(match->subgenre, "MINIMAL DEEP TECH");
  // The confidence in the line is margin over best: 0.1666 / 0.3736 = 0.4459.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ZELVO SUBGENRE SCORE: TECHNO -> MINIMAL DEEP TECH | best=0.3736 "
                       "second=0.2070 margin=0.1666 confidence=0.4459"}));
}

TEST(GenreModels, FeaturesAtTheDeepHouseMeans) {
  const GenreFeatures f = deep_house_means();
  const auto genre = genre_model_score(f);
  ASSERT_TRUE(genre.has_value());
  EXPECT_EQ(genre->genre_class, GenreClass::house);
  // The same formula applies to a negative logit: tanh(3.2157 / 2) = 0.9228, and the negative sign
  // picks House.
  EXPECT_EQ(fixed(genre->confidence, 4), "0.9228");  // z = -3.2157

  // House candidates are read from the profile text and come out in name order.
  EXPECT_EQ(rounded(house_candidates(subgenre_profiles_json(), f)),
            (std::vector<std::pair<std::string, std::string>>{{"DEEP HOUSE", "1.0000"},
                                                              {"MELODIC HOUSE", "0.4100"},
                                                              {"PROGRESSIVE HOUSE", "0.5334"},
                                                              {"TECH HOUSE", "0.4460"}}));
  std::vector<std::string> lines;
  const auto match = score_subgenres(GenreClass::house, f, LineSink(&lines));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->genre, "HOUSE");
  EXPECT_EQ(match->subgenre, "DEEP HOUSE");
  // The confidence here is again margin over best: 0.4666 / 1.0000 = 0.4666.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ZELVO SUBGENRE SCORE: HOUSE -> DEEP HOUSE | best=1.0000 second=0.5334 "
                       "margin=0.4666 confidence=0.4666"}));
}

// A zero logit of either sign is House with confidence tanh(0) = 0. Any positive logit, however
// small, is Techno.
TEST(GenreModels, LogitZeroIsHouse) {
  for (const double z : {0.0, -0.0}) {
    const auto out = genre_from_logit(z);
    EXPECT_EQ(out.genre_class, GenreClass::house);
    EXPECT_EQ(out.confidence, 0.0);
  }
  EXPECT_EQ(genre_from_logit(1e-300).genre_class, GenreClass::techno);
  // Display names are in title case, unlike the upper-case genre in the score lines.
  EXPECT_EQ(genre_class_display(GenreClass::techno), std::string("Techno"));
  EXPECT_EQ(genre_class_display(GenreClass::house), std::string("House"));
}

TEST(GenreModels, SonicTiesAndTheAmbiguityThreshold) {
  // A margin of exactly 0.08 is not ambiguous; only a smaller margin is.
  const auto exact = choose_sonic_character({0.08, 0.0, 0.0, 0.0});
  EXPECT_EQ(exact.margin, 0.08);
  EXPECT_FALSE(exact.ambiguous);  // below 0.08 only

  // Ties go to the earlier position in the score list: position 0 is DARK & HYPNOTIC, 1 is DEEP &
  // GROOVY and 3 is ATMOSPHERIC. A tie has margin 0 and so is ambiguous.
  const auto tie = choose_sonic_character({0.5, 0.5, 0.1, 0.0});
  EXPECT_EQ(tie.character, "DARK & HYPNOTIC");
  EXPECT_EQ(tie.margin, 0.0);
  EXPECT_TRUE(tie.ambiguous);

  // Positions 1 and 2 tie at 0.6, and the earlier one, DEEP & GROOVY, wins.
  EXPECT_EQ(choose_sonic_character({0.2, 0.6, 0.6, 0.1}).character, "DEEP & GROOVY");
  EXPECT_EQ(choose_sonic_character({0.2, 0.3, 0.4, 0.6}).character, "ATMOSPHERIC");
}

TEST(GenreModels, UnusableFeatures) {
  GenreFeatures negative;
  // A negative value makes both models refuse the features.
  negative.rms = -0.1;
  EXPECT_FALSE(genre_model_score(negative).has_value());
  EXPECT_FALSE(score_sonic_character(negative).has_value());

  GenreFeatures minus_zero;
  // -0.0 is accepted, so the check compares against zero rather than testing the sign bit.
  minus_zero.rms = -0.0;
  EXPECT_TRUE(genre_model_score(minus_zero).has_value());
  EXPECT_TRUE(score_sonic_character(minus_zero).has_value());

  // The sonic model ignores the tempo, but tests the contrast although it scores nothing.
  GenreFeatures no_tempo;
  no_tempo.bpm = kNaN;
  EXPECT_FALSE(genre_model_score(no_tempo).has_value());
  EXPECT_TRUE(score_sonic_character(no_tempo).has_value());
  GenreFeatures bad_contrast;
  bad_contrast.spectral_contrast = kInf;
  EXPECT_FALSE(score_sonic_character(bad_contrast).has_value());

  // A huge but finite logit still classifies; only a non-finite one gives nothing.
  GenreFeatures huge;
  huge.bass_pulse = 1e300;
  ASSERT_TRUE(genre_model_score(huge).has_value());
  // A logit this large saturates tanh to exactly 1.0 instead of failing.
  EXPECT_EQ(genre_model_score(huge)->confidence, 1.0);
  huge.bass_pulse = 1e308;
  huge.offbeat_strength = 1e308;
  EXPECT_FALSE(genre_model_score(huge).has_value());

  // A bell of a value that is not finite gives 0; every House profile needs finite values.
  GenreFeatures nan_flux;
  nan_flux.spectral_flux = kNaN;
  const auto techno = techno_candidates(nan_flux);
  EXPECT_EQ(fixed(techno[0].score, 4), "0.0810");  // HYPNOTIC TECHNO without its flux bell
  EXPECT_EQ(fixed(techno[1].score, 4), "0.0306");  // RAW TECHNO: only the centroid bell
  // Every House profile refuses the NaN flux, so no candidate is left and score_subgenres writes
  // no line.
  EXPECT_TRUE(house_candidates(subgenre_profiles_json(), nan_flux).empty());
  std::vector<std::string> lines;
  EXPECT_FALSE(score_subgenres(GenreClass::house, nan_flux, LineSink(&lines)).has_value());
  EXPECT_TRUE(lines.empty());
}

// A profile text with the given "count" token, mean and std objects, fourteen keys each.
std::string profile(const std::string& name, const std::string& count, double mean_bpm = 120,
                    const std::string& std_value = "1") {
  // All means are 0 except bpm, which shortest formats, and every standard deviation is std_value.
  std::string text = "\"" + name + "\": {\"count\": " + count + ", \"mean\": {";
  const char* keys[] = {"bpm",
                        "beat_regularity",
                        "kick_strength",
                        "offbeat_strength",
                        "bass_energy",
                        "bass_pulse",
                        "spectral_centroid",
                        "spectral_contrast",
                        "spectral_flux",
                        "rms",
                        "onset_strength",
                        "dynamic_range",
                        "harmonic_energy",
                        "energy_variation"};
  for (int i = 0; i < 14; ++i) {
    text += std::string(i ? ", " : "") + "\"" + keys[i] +
            "\": " + (i == 0 ? shortest(mean_bpm) : std::string("0"));
  }
  text += "}, \"std\": {";
  for (int i = 0; i < 14; ++i)
    text += std::string(i ? ", " : "") + "\"" + keys[i] + "\": " + std_value;
  return text + "}}";
}

TEST(GenreModels, ProfileTextRules) {
  GenreFeatures f;
  // With bpm 120 and every other feature 0, profile P matches exactly, so each accepted count
  // gives one candidate.
  f.bpm = 120.0;
  // Only a plain whole-number count of at least 5 takes part.
  for (const auto& [count, takes_part] :
       std::vector<std::pair<std::string, bool>>{{"5", true},
                                                 {"13", true},
                                                 {"4", false},
                                                 {"5.0", false},
                                                 {"5e0", false},
                                                 {"-5", false},
                                                 {"\"5\"", false},
                                                 {"null", false}}) {
    // The profile is wrapped in braces so it forms a one-member object.
    const auto c = house_candidates("{" + profile("P", count) + "}", f);
    EXPECT_EQ(c.size(), takes_part ? 1u : 0u) << count;
  }
  // A standard deviation of 0, a missing key or a text that is not an object excludes.
  EXPECT_TRUE(house_candidates("{" + profile("P", "9", 120, "0") + "}", f).empty());
  EXPECT_TRUE(house_candidates("{\"P\": {\"count\": 9, \"mean\": {}, \"std\": {}}}", f).empty());
  EXPECT_TRUE(house_candidates("[" + profile("P", "9") + "]", f).empty());
  EXPECT_TRUE(house_candidates("{" + profile("P", "9"), f).empty());

  // Names in byte order; a feature 50 deviations away adds only 100.
  const auto c = house_candidates(
      "{" + profile("b", "9", 170) + ", " + profile("B", "9", 120) + ", " + profile("a", "3") + "}",
      f);
  // "a" drops out with count 3, and "B" (0x42) sorts before "b" (0x62) in byte order.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].name, "B");
  EXPECT_EQ(c[0].score, 1.0);
  EXPECT_EQ(c[1].name, "b");
  // The score is 1 / (penalty sum / 14 + 1) over the fourteen features; for "b" the bpm alone
  // contributes 100.
  EXPECT_EQ(c[1].score, 1.0 / (100.0 / 14.0 + 1.0));
}

TEST(GenreModels, OneUsableProfileIsCertain) {
  GenreFeatures f;
  // bpm 121 against a mean of 120 with deviation 1 gives a penalty of 1, so the score is 1 / (1 /
  // 14 + 1) = 14 / 15 = 0.9333.
  f.bpm = 121.0;
  std::vector<std::string> lines;
  const auto match = choose_subgenre("HOUSE", house_candidates("{" + profile("SOLO", "7") + "}", f),
                                     LineSink(&lines));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->subgenre, "SOLO");
  // With one candidate the second score is 0, so the margin equals the best and the confidence is
  // 1.
  EXPECT_EQ(match->confidence, 1.0);
  EXPECT_EQ(lines, (std::vector<std::string>{"ZELVO SUBGENRE SCORE: HOUSE -> SOLO | best=0.9333 "
                                             "second=0.0000 margin=0.9333 confidence=1.0000"}));
  // No candidates give no match and write no line, so lines still holds only the earlier one.
  EXPECT_FALSE(choose_subgenre("HOUSE", {}, LineSink(&lines)).has_value());
  EXPECT_EQ(lines.size(), 1u);
}

TEST(GenreModels, ClassificationLines) {
  std::vector<std::string> lines;
  const Classification house = classify(deep_house_means(), LineSink(&lines));
  EXPECT_EQ(house.genre, "HOUSE");
  EXPECT_EQ(house.subgenre, "DEEP HOUSE");
  ASSERT_TRUE(house.sonic_character.has_value());
  // classify writes five lines here: the sonic character, a line that repeats as the fourth, the
  // independent genre, and the independent subgenre last.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].starts_with("ZELVO SONIC CHARACTER LIVE: " + *house.sonic_character +
                                   " | separation="));
  EXPECT_EQ(lines[1], lines[3]);
  EXPECT_EQ(lines[2], "ZELVO INDEPENDENT GENRE: House | confidence=0.9228");
  EXPECT_EQ(lines[4], "ZELVO INDEPENDENT SUBGENRE: HOUSE -> DEEP HOUSE");

  // No tempo: a sonic character, but no genre.
  lines.clear();
  GenreFeatures no_tempo;
  no_tempo.bpm = kNaN;
  // Without a tempo the sonic character is still set, while genre and subgenre stay empty and only
  // two lines are written.
  const Classification review = classify(no_tempo, LineSink(&lines));
  EXPECT_EQ(review.sonic_character, "DARK & HYPNOTIC");
  EXPECT_FALSE(review.genre.has_value());
  EXPECT_FALSE(review.subgenre.has_value());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ZELVO SONIC CHARACTER LIVE: DARK & HYPNOTIC | separation=0.3200 | "
                       "review=false",
                       "ZELVO INDEPENDENT GENRE: REVIEW"}));

  lines.clear();
  GenreFeatures negative;
  negative.dynamic_range = -1.0;
  // A negative dynamic range makes the sonic model refuse too, so no character is set and both
  // lines report REVIEW.
  const Classification nothing = classify(negative, LineSink(&lines));
  EXPECT_FALSE(nothing.sonic_character.has_value());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"ZELVO SONIC CHARACTER LIVE: REVIEW (ungueltige Werte)",
                                      "ZELVO INDEPENDENT GENRE: REVIEW"}));
}

}  // namespace
}  // namespace zelvo::analysis
