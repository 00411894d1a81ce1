// UTF-8 validation with the standard "maximal subpart" error positions, and the lossy
// conversion that replaces each ill-formed subpart with U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::base {

struct Utf8Error {
  std::size_t valid_up_to;  // bytes before the first ill-formed sequence
  // Length of the ill-formed subpart; absent when the text ends inside a sequence
  // that could still have been completed.
  std::optional<std::size_t> error_len;

  std::string message() const;
};

// Returns nothing when the bytes are valid UTF-8, else where the first error is.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !validate_utf8(bytes).has_value(); }

// The bytes as valid UTF-8, each maximal ill-formed subpart replaced with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zelvo::base
