// The rules the exports use to place a track: the dominant of its eight measures and the
// cleaning of stored texts into folder names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::library {

// The eight measures of the smart sonic export, in their fixed (tie-break) order: energy,
// punch, bass, darkness, groove, drive, atmosphere, brightness.
using SonicMeasures = std::array<std::optional<double>, 8>;

// Position 1 to 8 of the largest measure that is finite and within 0..100 (the earliest one
// among equals), or none when no measure qualifies.
std::optional<int> dominant_dimension(const SonicMeasures& measures);

// Each of < > : " / \ | ? * and each control character (U+0000..U+001F, U+007F..U+009F)
// becomes "-".
std::string replace_forbidden_name_chars(std::string_view text);

// A text that is safe as one folder name: forbidden characters replaced, White_Space trimmed,
// trailing dots removed, trimmed again; "OTHER" when nothing (or only "." or "..") is left.
std::string sanitize_folder_name(std::string_view text);

}  // namespace zelvo::library
