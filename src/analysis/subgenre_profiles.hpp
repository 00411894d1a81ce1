// The reference profiles of the House subgenres: JSON text built into the program from
// subgenre_profiles.json. Each member is a profile with a "count" of reference tracks and the
// "mean" and "std" of the fourteen genre features.
#pragma once

#include <string_view>

namespace zelvo::analysis {

std::string_view subgenre_profiles_json();

}  // namespace zelvo::analysis
