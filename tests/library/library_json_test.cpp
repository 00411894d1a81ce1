// The whole-library answer against the load query itself: the same bytes, with the engine's
// ORDER BY lower(name) as the judge of the order.
#include "library/library_json.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "library/commands/commands.hpp"
#include "library/track_record.hpp"
#include "library_support.hpp"

namespace library = zelvo::library;
namespace zt = zelvo::testing;
using library::AppHandle;
using zt::TempDir;

namespace {

// The answer the load query gives: its rows in the engine's order, written record by record.
std::string reference_json(const AppHandle& app) {
  auto conn = zt::open_library(app);
  auto records = library::load_tracks(conn);
  EXPECT_TRUE(records) << records.error().display();
  return library::track_records_json(records.value_or(std::vector<library::TrackRecord>{}));
}

// Byte equality, shown as the first difference (the texts run to megabytes).
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const std::size_t from = at < 120 ? 0 : at - 120;
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at "
         << at << "\n  actual:   ..." << actual.substr(from, 240) << "\n  expected: ..."
         << expected.substr(from, 240);
}

// Names that tie exactly, differ only in ASCII or non-ASCII case, begin with underscores,
// digits, blanks or non-ASCII letters, share their first 8 or 16 bytes, hold a NUL byte or are
// empty.
const std::vector<std::string> kNames = {"alpha",
                                         "Alpha",
                                         "ALPHA",
                                         "alpha2",
                                         "Alpha2",
                                         "_under",
                                         "__x",
                                         "_",
                                         "\xC3\x84pfel",
                                         "\xC3\xA4pfel",
                                         "\xC3\xA9"
                                         "clair",
                                         "\xC3\x89"
                                         "clair",
                                         "zebra",
                                         "Zebra",
                                         "Zo\xC3\xAB",
                                         "9lives",
                                         " space",
                                         "",
                                         "12345678",
                                         "123456789",
                                         "1234567",
                                         "abcdefghijklmnop",
                                         "ABCDEFGHIJKLMNOP",
                                         "abcdefghijklmnopq",
                                         "abcdefghijklmnoP",
                                         "Artist 1234 - A Long Name Past Sixteen",
                                         "artist 1234 - a long name past sixteen",
                                         "ARTIST 1234 - A LONG NAME PAST SIXTEEN!",
                                         "artist 1234 - a long name past sixteeN",
                                         std::string("nul\0byte", 8),
                                         std::string("nul", 3),
                                         "[bracket",
                                         "`tick",
                                         "{brace",
                                         "~tilde",
                                         "@at",
                                         "Z",
                                         "z",
                                         "\xE2\x82\xAC"
                                         "uro"};

// Every kind of escape, a DEL and non-ASCII letters, which pass unchanged.
constexpr const char* kEscapes =
    "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5 end";

TEST(LibraryJson, SameBytesAsTheLoadQueryWhenTheEngineSpillsItsSort) {
  TempDir tmp;
  const AppHandle app = AppHandle::with_data_dir(tmp.path());
  constexpr int kRows = 4000;
  {
    auto conn = zt::open_library(app);
    ASSERT_TRUE(conn.execute("BEGIN"));
    // Ids out of insertion order, so row-id order (the engine's order for equal names) is not
    // the order of the inserts; long paths make the engine's sort spill to temporary files.
    for (int i = 0; i < kRows; ++i) {
      const std::int64_t id = (static_cast<std::int64_t>(i) * 7919) % kRows + 1;
      const std::string& name = kNames[static_cast<std::size_t>(i) % kNames.size()];
      const std::string path = "/m/" + std::to_string(i) + std::string(2500, 'p');
      auto r = conn.execute(
          "INSERT INTO tracks(id,name,path,extension,imported_at,last_seen_at,bpm,energy,drive,"
          "genre,sort_confidence,track_key,sonic_character) VALUES(?1,?2,?3,'mp3',"
          "'2026-01-02T03:04:05+00:00','x',?4,?5,?6,?7,?8,?9,?10)",
          {id, std::string_view(name), std::string_view(path),
           i % 5 == 0 ? zelvo::db::Param(std::nullopt) : zelvo::db::Param(120.0 + i / 7.0),
           i % 3 == 0 ? zelvo::db::Param(std::int64_t{i}) : zelvo::db::Param(i * 0.001),
           i % 11 == 0 ? zelvo::db::Param(1e300 * 1e300) : zelvo::db::Param(1e-7 * i),
           i % 2 ? zelvo::db::Param(std::string_view("TECHNO")) : zelvo::db::Param(std::nullopt),
           i % 4 == 0 ? zelvo::db::Param(-0.0) : zelvo::db::Param(0.5),
           std::string_view(i % 9 == 0 ? kEscapes : "8A"), std::string_view("DARK & HYPNOTIC")});
      ASSERT_TRUE(r) << r.error().display();
    }
    ASSERT_TRUE(conn.execute("DELETE FROM tracks WHERE id % 13 = 5"));
    ASSERT_TRUE(conn.execute("COMMIT"));
  }
  const std::string expected = reference_json(app);
  ASSERT_GT(expected.size(), 1000000u);
  EXPECT_TRUE(same_bytes(library::load_library(app).value_or("?"), expected));
  // Equal names really come in row-id order here, not in the order they were inserted.
  EXPECT_LT(expected.find("\"id\":1,\"name\":\"alpha\""),
            expected.find("\"id\":2,\"name\":\"alpha\""))
      << "fixture lost its point";
}

TEST(LibraryJson, SmallLibrariesAndTheImportsAnswerTheSameBytes) {
  TempDir tmp;
  const AppHandle app = AppHandle::with_data_dir(tmp.path());
  EXPECT_EQ(library::load_library(app).value_or("?"), "[]");

  // One row, then a few: below the size at which the text is written by several threads.
  const auto music = tmp / "music";
  std::filesystem::create_directories(music / "sub");
  for (const char* n : {"b.mp3", "B.wav", "a.flac", "_x.ogg", "\xC3\x84.mp3"}) {
    std::ofstream(music / n).put('x');
  }
  std::ofstream(music / "sub" / "A.mp3").put('x');
  auto imported = library::import_music_folder(app, music.string());
  ASSERT_TRUE(imported) << imported.error();
  const std::string expected = reference_json(app);
  EXPECT_TRUE(same_bytes(library::load_library(app).value_or("?"), expected));
  const std::string prefix = "{\"found\":6,\"added\":6,\"existing\":0,\"tracks\":";
  EXPECT_TRUE(same_bytes(*imported, prefix + expected + "}"));

  auto single = library::import_music_file(app, (music / "B.wav").string());
  ASSERT_TRUE(single) << single.error();
  EXPECT_TRUE(same_bytes(
      *single, "{\"found\":1,\"added\":1,\"existing\":0,\"tracks\":" + reference_json(app) + "}"));
}

TEST(LibraryJson, TheFirstBadRowInLoadOrderNamesTheError) {
  TempDir tmp;
  const AppHandle app = AppHandle::with_data_dir(tmp.path());
  auto conn = zt::open_library(app);
  // Row-id order meets the blob first; load order meets the text in `energy` first.
  ASSERT_TRUE(
      conn.execute_batch("INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,bpm)"
                         " VALUES('b','/b','mp3','t','t',x'01');"
                         "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,energy)"
                         " VALUES('A','/a','mp3','t','t','loud');"));
  const std::string expected = "Invalid column type Text at index: 7, name: energy";
  auto rows = library::LibraryRows::read(conn);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().display(), expected);
  EXPECT_EQ(library::load_library(app), std::unexpected(expected));
}

}  // namespace
