// The parts of a path's text that the imports and exports go by: the file name (the last
// ordinary component), and its extension and stem split at the last dot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::library {

// The last component when it is an ordinary name. Trailing separators and "." components do
// not count; a path that is empty, only a root, or ends in ".." has none.
std::optional<std::string_view> path_file_name(std::string_view path);

// The part of a file name after its last dot, when that dot is not the name's first
// character ("song.tar.MP3" -> "MP3", "song." -> "", ".mp3" and "song" -> none).
std::optional<std::string_view> name_extension(std::string_view file_name);

// The file name up to its last dot under the same rule, else the whole name
// ("archive.tar.mp3" -> "archive.tar", ".mp3" -> ".mp3").
std::string_view name_stem(std::string_view file_name);

// The extension as the imports compare it: lower-cased with full Unicode lower-casing; a
// missing extension, or one that is not valid UTF-8, is the empty text.
std::string lower_extension(std::optional<std::string_view> extension);

// True for the eight audio extensions the imports accept (given lower-cased).
bool is_audio_extension(std::string_view lower_extension);

}  // namespace zelvo::library
