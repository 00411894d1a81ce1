/*
 * Tests the library load: load_library returns every track row as one JSON array string, ordered
 * by ASCII-lower-cased name bytes, with fixed key order, JSON escaping and number forms, and fails
 * entirely with the driver's error on the first bad stored value. The LibraryLoad fixture gives
 * each test its own temporary data directory and writes rows straight into the tracks table
 * through the test connection. The last test calls load_tracks on a connection whose tracks table
 * lacks the expected columns.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/commands/commands.hpp"
#include "library/library_support.hpp"
#include "library/track_record.hpp"

namespace db = zelvo::db;
namespace library = zelvo::library;
namespace zt = zelvo::testing;
using library::AppHandle;
using zt::TempDir;

namespace {

class LibraryLoad : public ::testing::Test {
 protected:
  // Inserts a row whose path is "/music/" plus the name, bound once as ?1; extra_cols and
  // extra_vals are spliced into the SQL as text and must each begin with a comma.
  void insert(const std::string& name, const std::string& extra_cols = "",
              const std::string& extra_vals = "") {
    auto conn = zt::open_library(app_);
    const std::string sql =
        "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at" + extra_cols +
        ") VALUES(?1, '/music/' || ?1, 'mp3', '2026-01-02T03:04:05+00:00', 'x'" + extra_vals + ")";
    auto r = conn.execute(sql, {std::string_view(name)});
    ASSERT_TRUE(r) << r.error().display();
  }
  std::vector<std::string> names() {
    auto answer = library::load_library(app_);
    EXPECT_TRUE(answer) << answer.error();
    std::vector<std::string> out;
    // On a failed load the expectation above records it, and the "[]" fallback yields an empty
    // list instead of a parse error.
    for (const auto& t : nlohmann::json::parse(answer.value_or("[]"))) out.push_back(t["name"]);
    return out;
  }
  TempDir tmp_;
  AppHandle app_ = AppHandle::with_data_dir(tmp_.path());
};

TEST_F(LibraryLoad, EmptyLibraryIsAnEmptyArray) {
  EXPECT_EQ(library::load_library(app_).value_or("?"), "[]");
}

TEST_F(LibraryLoad, OrderIsByteOrderOfAsciiLowerCasedNames) {
  for (const char* n : {"beta", "zebra", "\xC3\x84pfel", "Alpha", "_under", "alpha2"}) insert(n);
  // "_under" (0x5F) sorts before "alpha" (0x61) only because names are lowered first; uppercase
  // 'A' is 0x41. "Alpha" comes before "alpha2" as a prefix, and the name whose first byte is 0xC3
  // goes last, above every ASCII byte.
  EXPECT_EQ(names(), (std::vector<std::string>{"_under", "Alpha", "alpha2", "beta", "zebra",
                                               "\xC3\x84pfel"}));
}

TEST_F(LibraryLoad, JsonFormOfFullAndBareRecords) {
  // Names with every escape form; values stored as integer, whole real, fraction and infinity.
  insert(std::string("a\"b\\c/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9 end"),
         ",duration_seconds,bpm,energy,drive,dna_punch,analysis_version,sort_status,genre,"
         "sonic_character,maest_status,file_hash",
         ",300,128.0,0.1,9e999,1e-7,'0.4-wav-v1','AUTO','TECHNO','DARK & HYPNOTIC','ZELVO V3','h'");
  insert("bare");
  const std::string expected =
      "[{\"id\":1,\"name\":\"a\\\"b\\\\c/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9 end\","
      "\"path\":\"/music/a\\\"b\\\\c/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9 end\","
      "\"extension\":\"mp3\",\"imported_at\":\"2026-01-02T03:04:05+00:00\","
      "\"duration_seconds\":300.0,\"bpm\":128.0,\"energy\":0.1,\"drive\":null,\"brightness\":null,"
      "\"bass\":null,\"dna_darkness\":null,\"dna_punch\":1e-7,\"dna_groove\":null,"
      "\"dna_atmosphere\":null,\"analysis_confidence\":null,\"analysis_version\":\"0.4-wav-v1\","
      "\"sort_category\":null,\"sort_version\":null,\"sort_status\":\"AUTO\","
      "\"sort_confidence\":null,\"track_key\":null,\"genre\":\"TECHNO\",\"subgenre\":null,"
      "\"sonic_character\":\"DARK & HYPNOTIC\",\"exported_at\":null,\"export_destination\":null},"
      "{\"id\":2,\"name\":\"bare\",\"path\":\"/music/bare\",\"extension\":\"mp3\","
      "\"imported_at\":\"2026-01-02T03:04:05+00:00\",\"duration_seconds\":null,\"bpm\":null,"
      "\"energy\":null,\"drive\":null,\"brightness\":null,\"bass\":null,\"dna_darkness\":null,"
      "\"dna_punch\":null,\"dna_groove\":null,\"dna_atmosphere\":null,"
      "\"analysis_confidence\":null,\"analysis_version\":null,\"sort_category\":null,"
      "\"sort_version\":null,\"sort_status\":null,\"sort_confidence\":null,\"track_key\":null,"
      "\"genre\":null,\"subgenre\":null,\"sonic_character\":null,\"exported_at\":null,"
      "\"export_destination\":null}]";
  EXPECT_EQ(library::load_library(app_).value_or("?"), expected);
}

TEST_F(LibraryLoad, BadStoredValueFailsTheWholeLoad) {
  insert("fine");
  // A blob in bpm makes the whole load fail, not just that row.
  insert("blob", ",bpm", ",x'01'");
  EXPECT_EQ(library::load_library(app_),
            std::unexpected(std::string("Invalid column type Blob at index: 6, name: bpm")));

  TempDir other;
  // A second library, because the first now fails at bpm before it could reach a genre value.
  const auto app2 = AppHandle::with_data_dir(other.path());
  {
    auto conn = zt::open_library(app2);
    ASSERT_TRUE(
        conn.execute("INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,"
                     "genre) VALUES('x','/x','mp3','t','t',CAST(x'41ff' AS TEXT))"));
  }
  EXPECT_EQ(library::load_library(app2),
            std::unexpected(std::string("Conversion error from type Text at index: 22, "
                                        "invalid utf-8 sequence of 1 bytes from index 1")));
}

TEST_F(LibraryLoad, MissingColumnIsARejectedStatement) {
  // A file whose table cannot take the migrations still fails cleanly at the load.
  auto conn = zt::open_library(app_);
  ASSERT_TRUE(conn.execute_batch(
      "CREATE TABLE t2(x); DROP TABLE tracks;"
      "CREATE TABLE tracks(id INTEGER PRIMARY KEY, name TEXT, path TEXT, extension TEXT);"));
  auto loaded = library::load_tracks(conn);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(
      loaded.error().display().rfind("no such column: imported_at in SELECT id,name,path,", 0), 0u)
      << loaded.error().display();
}

}  // namespace
