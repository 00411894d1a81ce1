// The whole-library answer against the load query itself: the same bytes, with the engine's
// ORDER BY lower(name) as the judge of the order.
#include "library/library_json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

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

// The whole library in the table form, which a caller must ask for.
std::string table_answer(const AppHandle& app) {
  auto conn = zt::open_library(app);
  auto rows = library::LibraryRows::read(conn);
  EXPECT_TRUE(rows) << rows.error().display();
  if (!rows) return "?";
  std::string table;
  rows->append_json(table, library::TrackListForm::Table);
  return table;
}

// The table's rows, each value as its JSON text: numbers exactly as written, strings and the
// rest in JSON's own form, which is the writer's.
struct TableRows : nlohmann::json::json_sax_t {
  std::vector<std::vector<std::string>> rows;
  int depth = 0;
  bool bad = false;

  bool value(std::string text) {
    if (depth != 2) return !(bad = true);
    rows.back().push_back(std::move(text));
    return true;
  }
  bool null() override { return value("null"); }
  bool boolean(bool b) override { return value(b ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& text) override { return value(text); }
  bool string(string_t& v) override { return value(nlohmann::json(v).dump()); }
  bool binary(binary_t&) override { return !(bad = true); }
  bool start_object(std::size_t) override { return !(bad = true); }
  bool key(string_t&) override { return !(bad = true); }
  bool end_object() override { return !(bad = true); }
  bool start_array(std::size_t) override {
    if (++depth == 2) rows.emplace_back();
    return depth <= 2 || !(bad = true);
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return !(bad = true);
  }
};

// The table form turned back into the records' objects, as the page's bridge does, written
// with each value's own text: the object form's very bytes when every row holds the same
// values, in the same key order, as the objects.
std::string objects_from_table(const std::string& table_text) {
  TableRows table;
  const bool parsed = nlohmann::json::sax_parse(table_text, &table);
  EXPECT_TRUE(parsed && !table.bad && !table.rows.empty()) << table_text.substr(0, 500);
  if (!parsed || table.bad || table.rows.empty()) return "?";
  const std::vector<std::string>& keys = table.rows.front();
  std::string list = "[";
  for (std::size_t i = 1; i < table.rows.size(); ++i) {
    const std::vector<std::string>& values = table.rows[i];
    EXPECT_EQ(values.size(), keys.size()) << "row " << i;
    list += i == 1 ? "{" : ",{";
    for (std::size_t k = 0; k < keys.size() && k < values.size(); ++k) {
      list += (k == 0 ? "" : ",") + keys[k] + ":" + values[k];
    }
    list += "}";
  }
  return list + "]";
}

// SQL that puts the tracks into a table of the same columns without row ids (and without
// column types, so every value keeps the type it was stored with).
std::string without_rowid_copy(zelvo::db::Connection& conn) {
  std::string columns;
  for (const std::string& name : zt::column_names(conn, "tracks")) {
    columns += (columns.empty() ? "" : ",") + name + (name == "id" ? " INTEGER PRIMARY KEY" : "");
  }
  return "CREATE TABLE copied(" + columns +
         ") WITHOUT ROWID; INSERT INTO copied SELECT * FROM tracks; DROP TABLE tracks;"
         " ALTER TABLE copied RENAME TO tracks;";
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
  EXPECT_TRUE(same_bytes(objects_from_table(table_answer(app)), expected));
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

TEST(LibraryJson, TheTableFormHoldsTheSameRecordsAsTheObjects) {
  struct Case {
    const char* what;
    const char* sql;  // rows added to the library before the loads
  };
  const Case cases[] = {
      {"an empty library", ""},
      {"one track that was only imported",
       "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at)"
       " VALUES('Only','/m/Only.mp3','mp3','2026-01-02T03:04:05+00:00','t');"},
      {"awkward texts and numbers, some absent",
       "INSERT INTO tracks(id,name,path,extension,imported_at,last_seen_at,duration_seconds,bpm,"
       "energy,drive,brightness,analysis_confidence,analysis_version,sort_confidence,track_key,"
       "genre,subgenre,sonic_character)"
       " VALUES(9007199254740993,'q\"b\\s/'||char(8,9,10,12,13,1,31,127)||' end',"
       "'/m/Beyonc'||char(233)||' '||char(8240)||' '||char(127911)||'.mp3','mp3','t','t',"
       "128,128.5,-0.0,1e-7,1e300*1e300,0.1,'0.4-wav-v1',1.0000000000000002,'','TECHNO',"
       "'PEAK TIME / DRIVING TECHNO','DARK & HYPNOTIC'),"
       "(-5,'','/x','wav','2026-01-02T03:04:05.123+00:00','t',NULL,123456789012,5e-324,"
       "1.7976931348623157e308,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL);"},
  };
  // A table without row ids: the fast scan, which reads in row-id order, cannot read it, so the
  // records the load query gives are written, in either form alike.
  for (const bool without_rowid : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (without_rowid ? ", table without row ids" : ""));
      TempDir tmp;
      const AppHandle app = AppHandle::with_data_dir(tmp.path());
      auto conn = zt::open_library(app);
      ASSERT_TRUE(conn.execute_batch(c.sql));
      if (without_rowid) {
        ASSERT_TRUE(conn.execute_batch(without_rowid_copy(conn)));
        ASSERT_FALSE(conn.prepare("SELECT rowid FROM tracks")) << "fixture lost its point";
      }
      const std::string objects = library::load_library(app).value_or("?");
      EXPECT_TRUE(same_bytes(objects, reference_json(app)));
      const std::string table = table_answer(app);
      EXPECT_TRUE(same_bytes(objects_from_table(table), objects));
      EXPECT_EQ(library::load_library(app, library::TrackListForm::Table), table);
      // The key list comes first, once, in the objects' order.
      std::string keys = "[[";
      for (std::string_view key : library::track_record_keys()) {
        keys += (keys.size() > 2 ? ",\"" : "\"") + std::string(key) + "\"";
      }
      EXPECT_EQ(table.substr(0, keys.size() + 1), keys + "]");
    }
  }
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
