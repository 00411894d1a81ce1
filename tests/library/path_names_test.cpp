// Path names: the file name, extension and stem of a stored path, and which extensions count
// as audio after Unicode lower-casing.
#include "library/path_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "library/unicode_text.hpp"

using namespace zelvo::library;

namespace {

constexpr auto kNone = std::nullopt;

TEST(PathNames, FileNameIsTheLastOrdinaryComponent) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/music/a.mp3", "a.mp3"},
      {"/music/a.mp3/", "a.mp3"},
      {"/music/sub/.", "sub"},
      {"/music/sub/./", "sub"},
      {"a.mp3", "a.mp3"},
      {"./a.mp3", "a.mp3"},
      {"/music/..", kNone},
      {"..", kNone},
      {"/", kNone},
      {"", kNone},
      {".", kNone},
      {"/music/.hidden", ".hidden"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    const auto got = path_file_name(path);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : kNone, expected);
  }
}

TEST(PathNames, ExtensionAndStemSplitAtTheLastDotUnlessItLeads) {
  struct Case {
    std::string name;
    std::optional<std::string> extension;
    std::string stem;
  };
  const Case cases[] = {
      {"song.tar.MP3", "MP3", "song.tar"},
      {"archive.tar.mp3", "mp3", "archive.tar"},
      {"song.", "", "song"},
      {".mp3", kNone, ".mp3"},
      {"song", kNone, "song"},
      {"..mp3", "mp3", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ext = name_extension(c.name);
    EXPECT_EQ(ext ? std::optional<std::string>(*ext) : kNone, c.extension);
    EXPECT_EQ(name_stem(c.name), c.stem);
  }
}

TEST(PathNames, ExtensionsAreLowerCasedWithFullUnicodeRules) {
  EXPECT_EQ(lower_extension("MP3"), "mp3");
  EXPECT_EQ(lower_extension("FlAc"), "flac");
  EXPECT_EQ(lower_extension(""), "");
  EXPECT_EQ(lower_extension(kNone), "");
  EXPECT_EQ(lower_extension("M\xff"), "");  // not valid UTF-8: counts as empty
  // Beyond ASCII: the Kelvin sign lower-cases to k, and dotted capital I to i + U+0307 in the
  // root locale (a Turkish locale would give a plain i).
  EXPECT_EQ(lower_extension("\u212A"), "k");
  EXPECT_EQ(lower_extension("\u0130"), "i\u0307");
  EXPECT_EQ(lower_extension("\u00C4\u00D6"), "\u00E4\u00F6");
  // Final sigma takes its word-final form.
  EXPECT_EQ(unicode_lower("\u039F\u03A3"), "\u03BF\u03C2");

  for (std::string_view e : {"mp3", "wav", "flac", "aiff", "aif", "m4a", "aac", "ogg"}) {
    EXPECT_TRUE(is_audio_extension(e)) << e;
  }
  for (std::string_view e : {"MP3", "", "mp4", "wave", "mp3 ", "opus"}) {
    EXPECT_FALSE(is_audio_extension(e)) << e;
  }
}

}  // namespace
