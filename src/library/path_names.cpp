/*
 * Splits a path's text into its file name, then that name into extension and stem, by plain byte
 * searches for '/' and '.', so these work on any bytes. The extension is then lower-cased and
 * matched exactly against the product's audio format list, which is why lower_extension must come
 * before is_audio_extension.
 */
#include "library/path_names.hpp"

#include <algorithm>

#include "base/product.hpp"
#include "base/utf8.hpp"
#include "library/unicode_text.hpp"

namespace zelvo::library {

std::optional<std::string_view> path_file_name(std::string_view path) {
  std::size_t end = path.size();
  for (;;) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = path.substr(begin, end - begin);
    if (component == ".") {
      end = begin;
      continue;
    }
    // The parent is never resolved from the text, so "a/b/.." has no file name.
    if (component == "..") return std::nullopt;
    return component;
  }
}

std::optional<std::string_view> name_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // The ".." test is needed because its last dot is at 1, not 0; "." is already caught by dot ==
  // 0.
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string_view name_stem(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return file_name;
  return file_name.substr(0, dot);
}

std::string lower_extension(std::optional<std::string_view> extension) {
  // An empty result never equals a listed extension exactly, so invalid bytes and missing
  // extensions fail the audio check.
  if (!extension || !base::is_valid_utf8(*extension)) return {};
  return unicode_lower(*extension);
}

bool is_audio_extension(std::string_view lower_extension) {
  return std::ranges::any_of(base::kAudioFormats, [&](const base::AudioFormat& format) {
    return format.extension == lower_extension;
  });
}

}  // namespace zelvo::library
