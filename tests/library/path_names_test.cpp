// The pure rules under the imports and exports: path names, Unicode lower-casing and trimming,
// folder-name cleaning, the dominant dimension, and the streamed content hash.
#include <blake3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/commands/files_support.hpp"
#include "library/commands/exports.hpp"
#include "library/file_hash.hpp"
#include "library/path_names.hpp"
#include "library/unicode_text.hpp"

using namespace zelvo::library;
using zelvo::testing::TempDir;
using zelvo::testing::write_file;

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

TEST(UnicodeText, TrimsWhiteSpaceByTheUnicodeProperty) {
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  // No-break space, next line, ideographic space and line separator are White_Space;
  // the zero-width space is not.
  EXPECT_EQ(trim_white_space("\u00A0\u0085x\u3000\u2028"), "x");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");
  EXPECT_EQ(trim_white_space(" \u00A0 "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(SanitizeFolderName, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"DEEP & GROOVY", "DEEP & GROOVY"},
      {"DRIVING & POWERFUL", "DRIVING & POWERFUL"},
      {"PEAK TIME", "PEAK TIME"},
      {"WARM-UP", "WARM-UP"},
      {"a/b", "a-b"},
      {"../x", "..-x"},
      {"<>:\"/\\|?*", "---------"},
      {std::string("tab\tnul") + '\0' + "del\x7f" + "c1\u0085", "tab-nul-del-c1-"},
      {"dark.", "dark"},
      {"dark. . ", "dark."},  // one pass of dots, then of blanks: the inner dot stays
      {"  .hidden  ", ".hidden"},
      {"...", "OTHER"},
      {"..", "OTHER"},
      {". .", "OTHER"},   // would otherwise be "."
      {".. .", "OTHER"},  // would otherwise be ".."
      {"   ", "OTHER"},
      {"\u3000\u00A0", "OTHER"},
      {"", "OTHER"},
      {"\u00C4rger \u00E9t\u00E9", "\u00C4rger \u00E9t\u00E9"},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(sanitize_folder_name(in), expected);
  }
  // Only the controls are replaced, not every character above U+007F.
  EXPECT_EQ(replace_forbidden_name_chars("\u00A0\u009F\u00A1"), "\u00A0-\u00A1");
}

TEST(DominantDimension, LargestInRangeWinsAndTheEarliestBreaksTies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    SonicMeasures m;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"energy 80 ties bass 80", {80.0, 10.0, 80.0, 5.0, kNone, kNone, kNone, kNone}, 1},
      {"out-of-range energy is ignored",
       {101.0, 50.0, kNone, kNone, kNone, kNone, kNone, kNone},
       2},
      {"later strictly larger wins", {10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 70.5}, 8},
      {"exactly 100 takes part", {99.0, kNone, kNone, kNone, kNone, kNone, 100.0, kNone}, 7},
      {"exactly 0 takes part", {-1.0, kNone, kNone, kNone, kNone, 0.0, kNone, kNone}, 6},
      {"negative does not", {-0.5, kNone, kNone, kNone, kNone, kNone, kNone, kNone}, kNone},
      {"NaN and infinities do not", {nan, inf, -inf, kNone, 3.0, kNone, kNone, kNone}, 5},
      {"all absent", {}, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dominant_dimension(c.m), c.expected);
  }
}

std::string whole_hash(std::string_view bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
  std::string hex;
  char buf[3];
  for (uint8_t b : out) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

TEST(ContentHash, StreamedHashEqualsTheWholeContentHash) {
  TempDir tmp;
  // Published digests of BLAKE3 for "" and "abc".
  write_file(tmp / "empty", "");
  write_file(tmp / "abc", "abc");
  EXPECT_EQ(blake3_file_hex((tmp / "empty").string()),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_file_hex((tmp / "abc").string()),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");

  // Over several read blocks and not a multiple of any block size.
  std::string big(3 * (1 << 20) + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  write_file(tmp / "big", big);
  EXPECT_EQ(blake3_file_hex((tmp / "big").string()), whole_hash(big));

  auto missing = blake3_file_hex((tmp / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto folder = blake3_file_hex(tmp.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

}  // namespace
