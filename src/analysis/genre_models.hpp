// The three fixed classification models over the averaged genre features: a logistic genre
// model (Techno or House), the four sonic characters, and the subgenre within the genre (bell
// curves for Techno, distances to the built-in reference profiles for House). None keeps
// state; the subgenre scoring writes its SUBGENRE SCORE line.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/diagnostics.hpp"
#include "analysis/genre_features.hpp"

namespace zelvo::analysis {

enum class GenreClass { techno, house };

struct GenreModelOutput {
  GenreClass genre_class = GenreClass::house;
  double confidence = 0.0;
};

struct SonicCharacterChoice {
  std::string character;
  double margin = 0.0;
  bool ambiguous = false;  // margin below 0.08
};

struct SubgenreCandidate {
  std::string name;
  double score = 0.0;
};

struct SubgenreMatch {
  std::string genre;  // "TECHNO" or "HOUSE"
  std::string subgenre;
  double confidence = 0.0;
};

// The four sonic characters in their fixed order, which is also the order among equal scores.
inline constexpr std::array<const char*, 4> kSonicCharacters = {
    "DARK & HYPNOTIC", "DEEP & GROOVY", "DRIVING & POWERFUL", "ATMOSPHERIC"};

// "Techno" or "House", as the genre line shows it.
const char* genre_class_display(GenreClass genre_class);
// "TECHNO" or "HOUSE", as the record stores it.
const char* genre_label(GenreClass genre_class);

// Nothing when a feature is not finite or is negative, or the logit is not finite.
std::optional<GenreModelOutput> genre_model_score(const GenreFeatures& f);
// The class and confidence of a finite logit: Techno above 0, House otherwise.
GenreModelOutput genre_from_logit(double z);

// Nothing when a feature other than bpm is not finite or is negative.
std::optional<SonicCharacterChoice> score_sonic_character(const GenreFeatures& f);
// The best of four scores given in the fixed character order.
SonicCharacterChoice choose_sonic_character(const std::array<double, 4>& scores);

// The subgenre within the class; writes the SUBGENRE SCORE line whenever it returns a match.
std::optional<SubgenreMatch> score_subgenres(GenreClass genre_class, const GenreFeatures& f,
                                             const LineSink& sink);
std::vector<SubgenreCandidate> techno_candidates(const GenreFeatures& f);
// The profiles of `profile_text` that qualify, in the order of their names, with their
// scores; empty when the text is not a JSON object.
std::vector<SubgenreCandidate> house_candidates(std::string_view profile_text,
                                                const GenreFeatures& f);
std::optional<SubgenreMatch> choose_subgenre(std::string_view genre_label,
                                             std::vector<SubgenreCandidate> candidates,
                                             const LineSink& sink);

// The three texts of the classification, each absent when it was not decided.
struct Classification {
  std::optional<std::string> genre;
  std::optional<std::string> subgenre;
  std::optional<std::string> sonic_character;
};

// The classification sequence of an analysis with its lines (SONIC CHARACTER LIVE,
// SUBGENRE SCORE, INDEPENDENT GENRE, SUBGENRE SCORE, INDEPENDENT SUBGENRE).
Classification classify(const GenreFeatures& f, const LineSink& sink);

}  // namespace zelvo::analysis
