/*
 * Turns averaged GenreFeatures into labels. A fixed logistic model decides techno or house, and
 * four weighted mixes of features pick a sonic character. Subgenres are scored by fixed bell
 * curves for techno, or for house by each profile's distance, with the profiles read from JSON
 * text. classify runs these stages, fills a Classification and writes each outcome, or a REVIEW
 * line when a stage cannot score its inputs, to the LineSink.
 */
#include "analysis/genre_models.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "analysis/numeric.hpp"
#include "analysis/subgenre_profiles.hpp"

namespace zelvo::analysis {
namespace {

// The logit is kIntercept plus each feature times its coefficient; a positive sum means techno.
constexpr double kIntercept = 3.99791657175196;
// One coefficient per feature, in the order of kGenreFeatureFields.
constexpr std::array<double, 14> kCoefficients = {
    0.013680490196907726,    // bpm
    1.0099350002638203,      // beat_regularity
    -1.0068752678779782,     // kick_strength
    43.87816439720058,       // offbeat_strength
    -0.0631542545902174,     // bass_energy (percent)
    213.10887791819616,      // bass_pulse
    -0.0011204617808515584,  // spectral_centroid (Hz)
    -10.966159610547374,     // spectral_contrast
    30.788223950153885,      // spectral_flux
    23.506394798899816,      // rms
    -9.593717459020729,      // onset_strength
    -15.22954892272192,      // dynamic_range
    -3.6978614756839874,     // harmonic_energy
    11.32667957816633,       // energy_variation
};
// A sonic character whose lead over the runner-up is below this is flagged for review.
constexpr double kAmbiguousMargin = 0.08;
constexpr std::uint64_t kMinProfileCount = 5;

constexpr const char* kSonicReview = "ZELVO SONIC CHARACTER LIVE: REVIEW (ungueltige Werte)";
constexpr const char* kGenreReview = "ZELVO INDEPENDENT GENRE: REVIEW";
constexpr const char* kSubgenreReview = "ZELVO INDEPENDENT SUBGENRE: REVIEW";

// Finite and not below zero; a negative zero counts as zero.
bool usable(double v) { return std::isfinite(v) && v >= 0.0; }

// Caps at 1 only; its callers have already rejected negative values.
double capped(double v) { return min_of(v, 1.0); }

// k * min(1, 1 / (((x - c) / w)^2 + 1)); 0 for a value that is not finite.
double bell(double x, double centre, double width, double weight) {
  if (!std::isfinite(x)) return 0.0;
  const double t = (x - centre) / width;
  // Gives the full weight at the centre, half of it one width away and a tenth three widths away.
  // For example, bell(0.29, 0.26, 0.05, 0.3) has t = 0.6 and gives 0.3 / 1.36 ≈ 0.22.
  return weight * min_of(1.0, 1.0 / (t * t + 1.0));
}

// Highest score first; equal scores keep their order.
template <class T, class Score>
void order_by_score(std::vector<T>& items, Score score) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return score(a) > score(b); });
}

// The profile's score, or nothing when it does not take part.
std::optional<double> profile_score(const nlohmann::json& profile, const GenreFeatures& f) {
  if (!profile.is_object()) return std::nullopt;
  const auto count = profile.find("count");
  // A whole-number token without sign, fraction or exponent, of at least 5.
  if (count == profile.end() || !count->is_number_unsigned() ||
      count->get<std::uint64_t>() < kMinProfileCount) {
    return std::nullopt;
  }
  const auto mean = profile.find("mean");
  const auto spread = profile.find("std");
  if (mean == profile.end() || !mean->is_object() || spread == profile.end() ||
      !spread->is_object()) {
    return std::nullopt;
  }
  // Every field named in kGenreFeatureFields must appear in both objects as a number; one missing
  // field drops the whole profile.
  double sum = 0.0;
  for (const auto& field : kGenreFeatureFields) {
    const auto m = mean->find(field.name);
    const auto s = spread->find(field.name);
    if (m == mean->end() || !m->is_number() || s == spread->end() || !s->is_number()) {
      return std::nullopt;
    }
    const double centre = m->get<double>();
    const double deviation = s->get<double>();
    const double value = f.*field.member;
    if (!(deviation > 0.0) || !std::isfinite(deviation) || !std::isfinite(value)) {
      return std::nullopt;
    }
    // Clamping at ±10 bounds each squared term at 100, so the score never falls below 1/101.
    const double z = clamp_to((value - centre) / deviation, -10.0, 10.0);
    sum += z * z;
  }
  // One over one plus the mean squared z-score: a perfect match gives 1, and all z of 1 give 0.5.
  return 1.0 / (sum / 14.0 + 1.0);
}

}  // namespace

const char* genre_class_display(GenreClass genre_class) {
  return genre_class == GenreClass::techno ? "Techno" : "House";
}

const char* genre_label(GenreClass genre_class) {
  return genre_class == GenreClass::techno ? "TECHNO" : "HOUSE";
}

GenreModelOutput genre_from_logit(double z) {
  GenreModelOutput out;
  out.genre_class = z > 0.0 ? GenreClass::techno : GenreClass::house;
  // tanh(z / 2) equals 2 * sigmoid(z) - 1, so confidence is how far the logistic probability lies
  // from one half, scaled to [0, 1]. z = 2 gives about 0.76; z = 0 counts as house with confidence
  // 0.
  out.confidence = std::fabs(std::tanh(z / 2.0));
  return out;
}

std::optional<GenreModelOutput> genre_model_score(const GenreFeatures& f) {
  for (const auto& field : kGenreFeatureFields) {
    // Any negative, infinite or NaN feature withholds a result, as does a sum that overflows to
    // infinity.
    if (!usable(f.*field.member)) return std::nullopt;
  }
  double z = kIntercept;
  for (std::size_t i = 0; i < kGenreFeatureFields.size(); ++i) {
    z += f.*kGenreFeatureFields[i].member * kCoefficients[i];
  }
  if (!std::isfinite(z)) return std::nullopt;
  return genre_from_logit(z);
}

SonicCharacterChoice choose_sonic_character(const std::array<double, 4>& scores) {
  std::vector<std::pair<const char*, double>> ranked;
  for (std::size_t i = 0; i < scores.size(); ++i)
    ranked.emplace_back(kSonicCharacters[i], scores[i]);
  // Scores keep the order of kSonicCharacters. On a tie the stable sort keeps the earlier
  // character, whose margin is then 0, so it is marked ambiguous.
  order_by_score(ranked, [](const auto& c) { return c.second; });
  SonicCharacterChoice choice;
  choice.character = ranked[0].first;
  choice.margin = max_of(ranked[0].second - ranked[1].second, 0.0);
  choice.ambiguous = choice.margin < kAmbiguousMargin;
  return choice;
}

std::optional<SonicCharacterChoice> score_sonic_character(const GenreFeatures& f) {
  for (const auto& field : kGenreFeatureFields) {
    // bpm is exempt because none of the four mixes reads it.
    if (field.member != &GenreFeatures::bpm && !usable(f.*field.member)) return std::nullopt;
  }
  // Each mix's weights sum to 1, and every term lies between 0 and its weight, so each score is
  // within [0, 1]. For example, a 3000 Hz centroid contributes 0.36 * 0.5 = 0.18 to dark.
  const double dark = 0.36 * (1.0 - clamp_to(f.spectral_centroid / 6000.0, 0.0, 1.0)) +
                      0.3 * capped(f.beat_regularity) + 0.2 * (1.0 - capped(f.energy_variation)) +
                      0.14 * (1.0 - capped(f.spectral_flux));
  const double deep = 0.32 * capped(f.bass_energy) + 0.28 * capped(f.bass_pulse) +
                      0.25 * capped(f.offbeat_strength) + 0.15 * capped(f.beat_regularity);
  const double driving = 0.26 * capped(f.onset_strength) + 0.34 * capped(f.kick_strength) +
                         0.22 * clamp_to(6.0 * f.rms, 0.0, 1.0) + 0.18 * capped(f.beat_regularity);
  const double atmospheric = 0.34 * capped(f.harmonic_energy) + 0.28 * capped(f.dynamic_range) +
                             0.22 * (1.0 - capped(f.energy_variation)) +
                             0.16 * (1.0 - capped(f.kick_strength));
  return choose_sonic_character({dark, deep, driving, atmospheric});
}

std::vector<SubgenreCandidate> techno_candidates(const GenreFeatures& f) {
  // Each subgenre's weights sum to 1, which it scores only when every feature sits at its bell
  // centre. A non-finite feature adds 0 instead of rejecting the candidate.
  return {
      {"HYPNOTIC TECHNO", bell(f.beat_regularity, 0.623, 0.15, 0.4) +
                              bell(f.bass_pulse, 0.0303, 0.015, 0.3) +
                              bell(f.spectral_flux, 0.26, 0.05, 0.3)},
      {"RAW TECHNO",
       bell(f.spectral_flux, 0.32, 0.06, 0.55) + bell(f.spectral_centroid, 3700, 1000, 0.45)},
      {"DEEP TECHNO",
       bell(f.spectral_centroid, 2600, 800, 0.55) + bell(f.bass_energy, 0.6, 0.25, 0.45)},
      {"PEAK TIME / DRIVING TECHNO",
       bell(f.kick_strength, 0.75, 0.25, 0.55) + bell(f.onset_strength, 0.035, 0.025, 0.45)},
      {"MINIMAL DEEP TECH",
       bell(f.bass_pulse, 0.02, 0.015, 0.55) + bell(f.kick_strength, 0.25, 0.2, 0.45)},
  };
}

std::vector<SubgenreCandidate> house_candidates(std::string_view profile_text,
                                                const GenreFeatures& f) {
  std::vector<SubgenreCandidate> candidates;
  // Parsed afresh on every call; no exception leaves the parser.
  const nlohmann::json doc = nlohmann::json::parse(profile_text, nullptr, false);
  // Text that fails to parse or is not an object gives no candidates, which choose_subgenre turns
  // into no match.
  if (doc.is_discarded() || !doc.is_object()) return candidates;
  // The object keeps its members in byte order of their names.
  for (const auto& [name, profile] : doc.items()) {
    // Profiles that fail any check in profile_score are left out rather than scored 0.
    if (const auto score = profile_score(profile, f)) candidates.push_back({name, *score});
  }
  return candidates;
}

std::optional<SubgenreMatch> choose_subgenre(std::string_view genre_label,
                                             std::vector<SubgenreCandidate> candidates,
                                             const LineSink& sink) {
  if (candidates.empty()) return std::nullopt;
  order_by_score(candidates, [](const SubgenreCandidate& c) { return c.score; });
  const double best = candidates[0].score;
  // A lone candidate is compared with 0, so its margin is its whole score.
  const double second = candidates.size() > 1 ? candidates[1].score : 0.0;
  const double margin = max_of(best - second, 0.0);
  SubgenreMatch match;
  match.genre = std::string(genre_label);
  match.subgenre = candidates[0].name;
  // Confidence is the lead relative to the best score; for example, 0.8 against 0.6 gives 0.25.
  // The floor of 1e-6 avoids dividing by a best score of 0.
  match.confidence = min_of(1.0, margin / max_of(best, 1e-6));
  // This line is written on every call, so each score_subgenres call adds one line to the sink.
  sink.write("ZELVO SUBGENRE SCORE: " + match.genre + " -> " + match.subgenre +
             " | best=" + fixed(best, 4) + " second=" + fixed(second, 4) +
             " margin=" + fixed(margin, 4) + " confidence=" + fixed(match.confidence, 4));
  return match;
}

std::optional<SubgenreMatch> score_subgenres(GenreClass genre_class, const GenreFeatures& f,
                                             const LineSink& sink) {
  std::vector<SubgenreCandidate> candidates = genre_class == GenreClass::techno
                                                  ? techno_candidates(f)
                                                  : house_candidates(subgenre_profiles_json(), f);
  return choose_subgenre(genre_label(genre_class), std::move(candidates), sink);
}

Classification classify(const GenreFeatures& f, const LineSink& sink) {
  Classification result;
  if (const auto sonic = score_sonic_character(f)) result.sonic_character = sonic->character;

  if (const auto sonic = score_sonic_character(f)) {
    sink.write("ZELVO SONIC CHARACTER LIVE: " + sonic->character + " | separation=" +
               fixed(sonic->margin, 4) + " | review=" + (sonic->ambiguous ? "true" : "false"));
  } else {
    sink.write(kSonicReview);
  }

  // result.genre and result.subgenre are set only when the genre model and a subgenre match both
  // succeed.
  if (const auto genre = genre_model_score(f)) {
    if (const auto match = score_subgenres(genre->genre_class, f, sink)) {
      result.genre = match->genre;
      result.subgenre = match->subgenre;
    }
  }

  // Evaluated again for the log lines. With a usable genre, score_subgenres runs twice here, so
  // its score line is written twice.
  const auto genre = genre_model_score(f);
  if (!genre) {
    sink.write(kGenreReview);
    return result;
  }
  sink.write(std::string("ZELVO INDEPENDENT GENRE: ") + genre_class_display(genre->genre_class) +
             " | confidence=" + fixed(genre->confidence, 4));

  if (const auto match = score_subgenres(genre->genre_class, f, sink)) {
    sink.write("ZELVO INDEPENDENT SUBGENRE: " + match->genre + " -> " + match->subgenre);
  } else {
    sink.write(kSubgenreReview);
  }
  return result;
}

}  // namespace zelvo::analysis
