// Locale-independent Unicode text rules used on file and folder names: full lower-casing
// (root locale) and trimming by the White_Space property.
#pragma once

#include <string>
#include <string_view>

namespace zelvo::library {

// Full Unicode lower-casing of UTF-8 text, the same on every machine whatever its locale.
std::string unicode_lower(std::string_view utf8);

// The text without the White_Space characters at either end.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace zelvo::library
