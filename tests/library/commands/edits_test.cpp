// Key and genre edits, removal from the library, the file check and the collection-file read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.hpp"
#include "support/library.hpp"

using namespace zelvo::testing;
using nlohmann::json;
using zelvo::library::AppHandle;
using zelvo::library::CommandResult;

namespace {

void add_track(zelvo::db::Connection& conn, std::int64_t id, const std::string& path) {
  auto r = conn.execute(
      "INSERT INTO tracks(id,name,path,extension,imported_at,last_seen_at) "
      "VALUES(?1,'n',?2,'mp3','t','t')",
      {id, path});
  ASSERT_TRUE(r) << r.error().display();
}

// Key and genre texts are stored verbatim: the key " 8a " keeps its blanks, and the empty key and
// subgenre stay empty texts rather than becoming NULL. Each successful edit answers the JSON text
// null.
TEST(Edits, KeyAndGenreAreStoredExactlyAsSent) {
  TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  {
    auto conn = open_library(app);
    // Both rows start with a NULL key, genre and subgenre, so every value read at the end was
    // written by an edit.
    add_track(conn, 1, "/m/a.mp3");
    add_track(conn, 2, "/m/b.mp3");
  }
  EXPECT_EQ(invoke(app, "update_track_key", {{"trackId", 1}, {"trackKey", " 8a "}}),
            CommandResult("null"));
  EXPECT_EQ(invoke(app, "update_track_key", {{"trackId", 2}, {"trackKey", ""}}),
            CommandResult("null"));
  EXPECT_EQ(invoke(app, "update_track_genre",
                   {{"trackId", 1}, {"genre", "techno"}, {"subgenre", "Dub Techno"}}),
            CommandResult("null"));
  EXPECT_EQ(
      invoke(app, "update_track_genre", {{"trackId", 2}, {"genre", "HOUSE"}, {"subgenre", ""}}),
      CommandResult("null"));
  // An id that is not in the library answers null and changes nothing.
  EXPECT_EQ(invoke(app, "update_track_key", {{"trackId", 999}, {"trackKey", "1A"}}),
            CommandResult("null"));
  EXPECT_EQ(
      invoke(app, "update_track_genre", {{"trackId", 999}, {"genre", "x"}, {"subgenre", "y"}}),
      CommandResult("null"));

  // The library is opened again after the commands, so the rows read here are what the commands
  // committed.
  auto conn = open_library(app);
  // typeof() shows the empty texts are text, not null.
  EXPECT_EQ(
      rows(conn,
           "SELECT id, track_key, typeof(track_key), genre, subgenre, typeof(subgenre) "
           "FROM tracks ORDER BY id"),
      (std::vector<std::string>{"1| 8a |text|techno|Dub Techno|text", "2||text|HOUSE||text"}));
}

// The trigger makes every update of track_key abort with its RAISE text. The command answers
// exactly that text as its error, and the key stays NULL, which rows() shows as the string "NULL".
TEST(Edits, EditFailuresAnswerTheDatabaseText) {
  TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  {
    auto conn = open_library(app);
    add_track(conn, 1, "/m/a.mp3");
    ASSERT_TRUE(
        conn.execute_batch("CREATE TRIGGER no_keys BEFORE UPDATE OF track_key ON tracks "
                           "BEGIN SELECT RAISE(ABORT, 'keys are frozen'); END;"));
  }
  EXPECT_EQ(invoke(app, "update_track_key", {{"trackId", 1}, {"trackKey", "1A"}}),
            CommandResult(std::unexpected("keys are frozen")));
  auto conn = open_library(app);
  EXPECT_EQ(rows(conn, "SELECT track_key FROM tracks"), std::vector<std::string>{"NULL"});
}

// Only the row of id 5 is deleted, so the answer counts 1. The imports row and the audio file on
// disk are untouched.
TEST(RemoveTracks, CountsRowsRemovedAndLeavesTheFilesAlone) {
  TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  write_file(tmp / "music" / "a.mp3", "audio-a");
  {
    auto conn = open_library(app);
    add_track(conn, 5, (tmp / "music" / "a.mp3").string());
    add_track(conn, 6, "/m/b.mp3");
    ASSERT_TRUE(
        conn.execute("INSERT INTO imports(source_path,scanned_at,found_count,added_count,"
                     "existing_count) VALUES('/m','t',1,1,0)"));
  }
  // The snapshot of the music folder is taken before the command, so the comparison after it shows
  // that removal deletes rows, not files.
  const auto before = snapshot_files(tmp / "music");
  // 5 once removed, its repetition and an unknown id remove nothing more.
  EXPECT_EQ(invoke(app, "remove_tracks_from_library", {{"trackIds", {5, 5, 999}}}),
            CommandResult("1"));
  auto conn = open_library(app);
  EXPECT_EQ(rows(conn, "SELECT id FROM tracks"), std::vector<std::string>{"6"});
  EXPECT_EQ(rows(conn, "SELECT count(*) FROM imports"), std::vector<std::string>{"1"});
  EXPECT_EQ(snapshot_files(tmp / "music"), before);
}

// A regular file named blocker stands where the data folder's parent must be, so any opening of
// the library fails. An empty id list answers 0 before any opening; a list with one id reaches the
// library and fails.
TEST(RemoveTracks, EmptyListAnswersZeroWithoutOpeningTheLibrary) {
  TempDir tmp;
  // The data folder cannot even be created: a file stands where its parent should be.
  write_file(tmp / "blocker", "");
  const auto app = AppHandle::with_data_dir(tmp / "blocker" / "lib");
  EXPECT_EQ(invoke(app, "remove_tracks_from_library", {{"trackIds", json::array()}}),
            CommandResult("0"));
  // The same folder fails as soon as the library is needed.
  EXPECT_FALSE(
      invoke(app, "remove_tracks_from_library", {{"trackIds", json::array({1})}}).has_value());
}

// The trigger aborts only the deletion of id 3. All three rows are still there afterwards, so the
// deletions of 1 and 2 in the same request were rolled back with it.
TEST(RemoveTracks, AFailureRollsBackEveryDeletionOfTheRequest) {
  TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  {
    auto conn = open_library(app);
    for (int id : {1, 2, 3}) add_track(conn, id, "/m/" + std::to_string(id) + ".mp3");
    ASSERT_TRUE(
        conn.execute_batch("CREATE TRIGGER keep_three BEFORE DELETE ON tracks WHEN old.id = 3 "
                           "BEGIN SELECT RAISE(ABORT, 'track 3 is kept'); END;"));
  }
  EXPECT_EQ(invoke(app, "remove_tracks_from_library", {{"trackIds", {1, 2, 3}}}),
            CommandResult(std::unexpected("track 3 is kept")));
  auto conn = open_library(app);
  EXPECT_EQ(rows(conn, "SELECT id FROM tracks ORDER BY id"),
            (std::vector<std::string>{"1", "2", "3"}));
}

// Only a regular file, reached directly or through a symlink, counts as existing. Folders,
// dangling links, pipes, missing paths and paths below a file answer false. The data folder is
// never created, so the check does not need the library.
TEST(FileExists, OnlyARegularFileLinksFollowed) {
  TempDir tmp;
  write_file(tmp / "song.mp3", "x");
  fs::create_directory(tmp / "folder.mp3");
  fs::create_symlink(tmp / "song.mp3", tmp / "link-to-file");
  fs::create_symlink(tmp / "folder.mp3", tmp / "link-to-folder");
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  // The named pipe carries an .mp3 name but is not a regular file.
  ASSERT_EQ(::mkfifo((tmp / "pipe.mp3").c_str(), 0600), 0);
  const auto app = AppHandle::with_data_dir(tmp / "never-created");

  // The last case puts a NUL byte after a real file's name. It answers false, so the check does
  // not fall back to the existing prefix.
  const std::pair<std::string, bool> cases[] = {
      {(tmp / "song.mp3").string(), true},
      {(tmp / "link-to-file").string(), true},
      {(tmp / "folder.mp3").string(), false},
      {(tmp / "link-to-folder").string(), false},
      {(tmp / "dangling").string(), false},
      {(tmp / "pipe.mp3").string(), false},
      {(tmp / "missing.mp3").string(), false},
      {(tmp / "song.mp3" / "below-a-file").string(), false},
      {"", false},
      {(tmp / "song.mp3").string() + std::string(1, '\0') + "x", false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(invoke(app, "file_exists", {{"path", path}}),
              CommandResult(expected ? "true" : "false"));
  }
  EXPECT_FALSE(fs::exists(tmp / "never-created"));
}

// The file's bytes come back as one JSON string, unchanged. An empty file answers "". Content that
// is not UTF-8 is refused, and a folder or a missing path answers the system's error text.
TEST(ReadRekordboxXml, AnswersTheTextUnchanged) {
  TempDir tmp;
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<DJ_PLAYLISTS>\u00C4\t</DJ_PLAYLISTS>\n";
  write_file(tmp / "collection.xml", xml);
  write_file(tmp / "empty.xml", "");
  // The length 6 is passed explicitly because the literal has embedded NUL bytes, which would cut
  // a plain C-string conversion short.
  write_file(tmp / "utf16.xml", std::string("\xFF\xFE<\0?\0", 6));
  const auto app = AppHandle::with_data_dir(tmp / "never-created");

  auto answer = invoke(app, "read_rekordbox_xml", {{"path", (tmp / "collection.xml").string()}});
  ASSERT_TRUE(answer) << answer.error();
  // The answer is JSON text, so it is parsed back into a string before the byte-by-byte comparison
  // with the written XML.
  EXPECT_EQ(json::parse(*answer).get<std::string>(), xml);  // byte-order mark and CRLF kept
  EXPECT_EQ(invoke(app, "read_rekordbox_xml", {{"path", (tmp / "empty.xml").string()}}),
            CommandResult("\"\""));
  EXPECT_EQ(invoke(app, "read_rekordbox_xml", {{"path", (tmp / "utf16.xml").string()}}),
            CommandResult(std::unexpected("stream did not contain valid UTF-8")));
  EXPECT_EQ(invoke(app, "read_rekordbox_xml", {{"path", tmp.path().string()}}),
            CommandResult(std::unexpected("Is a directory")));
  EXPECT_EQ(invoke(app, "read_rekordbox_xml", {{"path", (tmp / "missing.xml").string()}}),
            CommandResult(std::unexpected("No such file or directory")));
  // As in the file check, reading a file never creates the data folder.
  EXPECT_FALSE(fs::exists(tmp / "never-created"));
}

}  // namespace
