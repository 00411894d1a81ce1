// The name rules the imports and exports apply to outside text: the file name of a path, its
// extension and stem, the lower-cased extension, the White_Space trim and the folder-name
// cleaner. Each result is checked against what the rule promises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "library/commands/exports.hpp"
#include "library/path_names.hpp"
#include "library/unicode_text.hpp"

using namespace zelvo::library;
using zelvo::base::is_valid_utf8;

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// The path's components, without empty ones and ".".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view c = path.substr(i, slash - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = slash + 1;
  }
  return out;
}

void check_file_name(std::string_view path) {
  const auto name = path_file_name(path);
  const auto parts = components(path);
  if (!name) {
    ZELVO_FUZZ_EXPECT(parts.empty() || parts.back() == "..", path);
    return;
  }
  ZELVO_FUZZ_EXPECT(!parts.empty() && parts.back() == *name, path);
  ZELVO_FUZZ_EXPECT(inside(*name, path), path);
  ZELVO_FUZZ_EXPECT(name->find('/') == std::string_view::npos, path);
}

void check_extension(std::string_view name) {
  const auto ext = name_extension(name);
  const std::string_view stem = name_stem(name);
  if (ext) {
    ZELVO_FUZZ_EXPECT(ext->find('.') == std::string_view::npos, name);
    ZELVO_FUZZ_EXPECT(!stem.empty(), name);
    ZELVO_FUZZ_EXPECT(std::string(stem) + "." + std::string(*ext) == name, name);
  } else {
    ZELVO_FUZZ_EXPECT(stem == name, name);
  }

  const std::string lower = lower_extension(ext);
  ZELVO_FUZZ_EXPECT(is_valid_utf8(lower), name);
  if (!ext || !is_valid_utf8(*ext)) ZELVO_FUZZ_EXPECT(lower.empty(), name);
  // Lower-casing what is already lower case changes nothing.
  ZELVO_FUZZ_EXPECT(unicode_lower(lower) == lower, name);
  if (ext && is_audio_extension(*ext)) ZELVO_FUZZ_EXPECT(lower == *ext, name);
}

void check_trim(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  ZELVO_FUZZ_EXPECT(inside(trimmed, text), text);
  ZELVO_FUZZ_EXPECT(trim_white_space(trimmed) == trimmed, text);
}

// A code point from U+0000 to U+001F or U+007F to U+009F (C0, DEL and C1 controls).
bool has_control(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < utf8.size()) {
      const auto n = static_cast<unsigned char>(utf8[i + 1]);
      if (n >= 0x80 && n <= 0x9f) return true;
    }
  }
  return false;
}

void check_folder_name(std::string_view text) {
  const std::string replaced = replace_forbidden_name_chars(text);
  if (is_valid_utf8(text)) {
    ZELVO_FUZZ_EXPECT(is_valid_utf8(replaced), text);
    ZELVO_FUZZ_EXPECT(!has_control(replaced), text);
  }
  ZELVO_FUZZ_EXPECT(replaced.find_first_of("<>:\"/\\|?*") == std::string::npos, text);

  const std::string folder = sanitize_folder_name(text);
  // One ordinary folder name: never empty, never this folder or the one above it, never a
  // separator, so a track always lands inside its destination.
  ZELVO_FUZZ_EXPECT(!folder.empty() && folder != "." && folder != "..", text);
  ZELVO_FUZZ_EXPECT(
      folder.find_first_of(std::string_view("<>:\"/\\|?*\0", 10)) == std::string::npos, text);
  ZELVO_FUZZ_EXPECT(trim_white_space(folder) == folder, text);
  if (is_valid_utf8(text)) ZELVO_FUZZ_EXPECT(is_valid_utf8(folder), text);
  if (folder != "OTHER") ZELVO_FUZZ_EXPECT(replaced.find(folder) != std::string::npos, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_file_name(text);
  if (const auto name = path_file_name(text)) check_extension(*name);
  check_extension(text);
  check_trim(text);
  check_folder_name(text);
  return 0;
}
