/*
 * Tests for opening the library database: the first open creates the folder, the file and the
 * schema, with WAL journaling, foreign keys, a 5000 ms busy timeout and a partial unique index on
 * file_hash. A reopen must leave the schema untouched, and an older tracks table gains only its
 * missing columns. Many forked processes open one new library at once, and failures come back as
 * plain error strings. Each test reads state back through SQL with text_column and column_names,
 * inside its own TempDir.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "library_support.hpp"

namespace db = zelvo::db;
namespace library = zelvo::library;
namespace zt = zelvo::testing;
namespace fs = std::filesystem;
using library::AppHandle;
using zt::column_names;
using zt::TempDir;
using zt::text_column;

namespace {

// The exact column order of a freshly created tracks table. The concurrency test compares only its
// count, while an upgraded table has the same names in migration order instead.
const std::vector<std::string> kNewFileColumns = {"id",
                                                  "name",
                                                  "path",
                                                  "extension",
                                                  "imported_at",
                                                  "last_seen_at",
                                                  "duration_seconds",
                                                  "bpm",
                                                  "energy",
                                                  "drive",
                                                  "brightness",
                                                  "bass",
                                                  "dna_darkness",
                                                  "dna_punch",
                                                  "dna_groove",
                                                  "dna_atmosphere",
                                                  "analysis_confidence",
                                                  "analysis_version",
                                                  "analysed_at",
                                                  "sort_category",
                                                  "sort_version",
                                                  "sort_status",
                                                  "sort_confidence",
                                                  "sorted_at",
                                                  "track_key",
                                                  "file_hash",
                                                  "genre",
                                                  "subgenre",
                                                  "exported_at",
                                                  "export_destination",
                                                  "maest_techno",
                                                  "maest_house",
                                                  "maest_foreign",
                                                  "maest_foreign_genre",
                                                  "maest_status",
                                                  "sonic_character"};

// Joins type, name and SQL of every sqlite_master entry, sorted by name, one per line, so two
// snapshots match only if no table or index was added, dropped or redefined; entries without SQL,
// such as automatic indexes, add an empty text through ifnull.
std::string schema_text(db::Connection& conn) {
  std::string all;
  for (const auto& s : text_column(conn,
                                   "SELECT type || ' ' || name || ' ' || ifnull(sql, '') "
                                   "FROM sqlite_master ORDER BY name")) {
    all += s + "\n";
  }
  return all;
}

TEST(OpenLibrary, FirstOpenCreatesFolderFileAndSchema) {
  TempDir tmp;
  const auto dir = tmp / "nested" / "data";
  // Both "nested" and "data" are missing here, so the open must create every parent folder.
  auto conn = zt::open_library(AppHandle::with_data_dir(dir));

  EXPECT_TRUE(std::filesystem::exists(dir / "zelvo-library.sqlite3"));
  EXPECT_EQ(text_column(conn, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(column_names(conn, "tracks"), kNewFileColumns);
  EXPECT_EQ(column_names(conn, "imports"),
            (std::vector<std::string>{"id", "source_path", "scanned_at", "found_count",
                                      "added_count", "existing_count"}));
  // sqlite_sequence is listed because a table uses AUTOINCREMENT.
  EXPECT_EQ(text_column(conn, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"imports", "sqlite_sequence", "tracks"}));
  // The index is unique and covers only rows with a hash.
  EXPECT_EQ(
      text_column(conn, "SELECT sql FROM sqlite_master WHERE name='idx_tracks_file_hash'"),
      std::vector<std::string>{"CREATE UNIQUE INDEX idx_tracks_file_hash ON tracks(file_hash) "
                               "WHERE file_hash IS NOT NULL"});
  // Any number of rows may lack a hash; a hash may appear only once.
  EXPECT_TRUE(
      conn.execute("INSERT INTO tracks(name,path,extension,imported_at,last_seen_at) "
                   "VALUES('a','/a','mp3','t','t'),('b','/b','mp3','t','t')"));
  EXPECT_TRUE(conn.execute("UPDATE tracks SET file_hash='h' WHERE path='/a'"));
  // Rows '/a' and '/b' were both inserted without a hash; giving '/b' the hash '/a' already holds
  // must trip the partial unique index.
  auto dup = conn.execute("UPDATE tracks SET file_hash='h' WHERE path='/b'");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "UNIQUE constraint failed: tracks.file_hash");
  EXPECT_EQ(text_column(conn, "SELECT CAST(foreign_keys AS TEXT) FROM pragma_foreign_keys"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(text_column(conn, "SELECT CAST(timeout AS TEXT) FROM pragma_busy_timeout"),
            std::vector<std::string>{"5000"});
}

// Processes started together (the program opened twice, a tool beside it) all open a data
// folder that does not exist yet. Each open must come back whole within the busy timeout:
// never "database is locked" while the others create the file, and never with a column
// missing because its migration met another open's lock.
TEST(OpenLibrary, ManyProcessesOpeningANewLibraryAtOnceAllSucceed) {
  // 16 processes over 15 rounds make 240 concurrent opens, each round in a fresh TempDir, so every
  // round races on creating the file.
  constexpr int kProcesses = 16;
  constexpr int kRounds = 15;
  std::map<std::string, int> failures;
  for (int round = 0; round < kRounds; ++round) {
    TempDir tmp;
    const auto app = AppHandle::with_data_dir(tmp / "data");
    const fs::path report = tmp / "report";
    fs::create_directories(report);
    // The pipe is a start barrier: children block in read until every write end is closed, then
    // all see end of file at once.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // The child closes its inherited write end first; its own copy would otherwise keep the pipe
      // open and its read would never return.
      if (child == 0) {
        ::close(start[1]);
        char byte;
        (void)::read(start[0], &byte, 1);  // released together when the parent closes its end
        std::string outcome = "ok";
        // The outcome is the open's error text, or "columns missing" when the open succeeded but
        // some migration did not run.
        if (auto conn = library::open_library_db(app); !conn) {
          outcome = conn.error();
        } else if (column_names(*conn, "tracks").size() != kNewFileColumns.size()) {
          outcome = "columns missing";
        }
        // The temporary stream is flushed when this statement ends, before _exit, which skips
        // atexit handlers and gtest teardown in the child.
        std::ofstream(report / std::to_string(p)) << outcome;
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
      int status = 0;
      // Exit statuses are not checked; the report files are the evidence.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    for (int p = 0; p < kProcesses; ++p) {
      std::ifstream in(report / std::to_string(p));
      const std::string outcome((std::istreambuf_iterator<char>(in)), {});
      // A child that died before writing leaves an empty text, counted as "no report"; failures
      // are tallied by message across all rounds, so the final print shows each distinct error
      // with its count.
      if (outcome != "ok") ++failures[outcome.empty() ? "no report" : outcome];
    }
    // After the race the parent's own open must still see the full column list.
    auto conn = zt::open_library(app);
    EXPECT_EQ(column_names(conn, "tracks"), kNewFileColumns);
  }
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(OpenLibrary, SecondOpenChangesNothing) {
  TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp.path());
  std::string before;
  {
    auto conn = zt::open_library(app);
    ASSERT_TRUE(
        conn.execute("INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,"
                     "file_hash) VALUES('a','/a','mp3','t','t','h1')"));
    before = schema_text(conn);
  }
  auto conn = zt::open_library(app);
  EXPECT_EQ(schema_text(conn), before);
  EXPECT_EQ(column_names(conn, "tracks"), kNewFileColumns);
  EXPECT_EQ(text_column(conn, "SELECT path FROM tracks"), std::vector<std::string>{"/a"});
}

TEST(OpenLibrary, OlderTableGetsExactlyItsMissingColumnsInMigrationOrder) {
  TempDir tmp;
  {
    // A raw connection skips the library's open to build an older table: it already has bpm and
    // track_key and holds a column the library does not know, legacy_note.
    auto raw = db::Connection::open((tmp / "zelvo-library.sqlite3").string(),
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->execute_batch(
        "CREATE TABLE tracks(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " path TEXT NOT NULL UNIQUE, extension TEXT NOT NULL, imported_at TEXT NOT NULL,"
        " last_seen_at TEXT NOT NULL, bpm REAL, track_key TEXT, legacy_note TEXT);"
        "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,bpm,track_key,legacy_note)"
        " VALUES('old','/old.mp3','mp3','t','t',120.0,'8A','kept');"));
  }
  auto conn = zt::open_library(AppHandle::with_data_dir(tmp.path()));
  // Existing columns keep their places, legacy_note included, and each missing column is appended
  // in migration order.
  const std::vector<std::string> expected = {
      "id", "name", "path", "extension", "imported_at", "last_seen_at", "bpm", "track_key",
      "legacy_note",
      // appended, in migration order, skipping bpm and track_key
      "duration_seconds", "file_hash", "genre", "subgenre", "bass", "energy", "analysis_confidence",
      "drive", "brightness", "analysis_version", "analysed_at", "sort_category", "sort_version",
      "sort_status", "sort_confidence", "sorted_at", "dna_darkness", "dna_punch", "dna_groove",
      "exported_at", "export_destination", "dna_atmosphere", "maest_techno", "maest_house",
      "maest_foreign", "maest_foreign_genre", "maest_status", "sonic_character"};
  EXPECT_EQ(column_names(conn, "tracks"), expected);
  // quote turns NULL into the text NULL; without it the concatenation would be NULL, and the row
  // would not show that old values survive and new columns start empty.
  EXPECT_EQ(text_column(conn,
                        "SELECT legacy_note || '/' || track_key || '/' || "
                        "quote(genre) || '/' || quote(sonic_character) FROM tracks"),
            std::vector<std::string>{"kept/8A/NULL/NULL"});
}

TEST(OpenLibrary, Failures) {
  TempDir tmp;
  // Two rows sharing a hash in a file from before the unique index.
  const auto dup_dir = tmp / "dup";
  std::filesystem::create_directories(dup_dir);
  {
    auto raw = db::Connection::open((dup_dir / "zelvo-library.sqlite3").string(),
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(raw);
    // Built without the unique index, so two rows may share a hash.
    ASSERT_TRUE(raw->execute_batch(
        "CREATE TABLE tracks(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
        " path TEXT NOT NULL UNIQUE, extension TEXT NOT NULL, imported_at TEXT NOT NULL,"
        " last_seen_at TEXT NOT NULL, file_hash TEXT);"
        "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,file_hash)"
        " VALUES('a','/a','mp3','t','t','same'),('b','/b','mp3','t','t','same');"));
  }
  // Building the unique index over the duplicates fails, and the engine's message comes back as
  // the open's error text.
  auto dup = library::open_library_db(AppHandle::with_data_dir(dup_dir));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: tracks.file_hash");

  // A library file that is not a database.
  const auto junk_dir = tmp / "junk";
  std::filesystem::create_directories(junk_dir);
  // 8192 bytes that do not start with an SQLite header, so the engine refuses the file.
  std::ofstream(junk_dir / "zelvo-library.sqlite3") << std::string(8192, 'z');
  auto junk = library::open_library_db(AppHandle::with_data_dir(junk_dir));
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error(), "file is not a database");

  // A data folder that cannot be created (a file stands in its way).
  std::ofstream(tmp / "plain-file") << "x";
  // The data folder would sit beneath a regular file, so creating it fails with "not a directory"
  // and no database file may be left behind.
  const auto blocked = tmp / "plain-file" / "data";
  auto no_dir = library::open_library_db(AppHandle::with_data_dir(blocked));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_FALSE(std::filesystem::exists(blocked / "zelvo-library.sqlite3"));
}

TEST(OpenLibrary, PlatformFolderFromTheDataHome) {
  TempDir tmp;
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  // An absolute XDG_DATA_HOME is used as the data home directly.
  EXPECT_EQ(AppHandle::platform().data_dir().value(), tmp / "app.zelvo.r3avereroz");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", tmp.path().c_str(), 1);
  // A relative XDG_DATA_HOME is ignored, and the folder falls back to HOME/.local/share.
  EXPECT_EQ(AppHandle::platform().data_dir().value(),
            tmp / ".local" / "share" / "app.zelvo.r3avereroz");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With both variables unset there is no data folder, and the open fails with "unknown path".
  // These variables change the whole test process and are unset, not restored.
  auto none = library::open_library_db(AppHandle::platform());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "unknown path");
}

}  // namespace
