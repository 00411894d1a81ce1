// The two imports: what the folder walk records (and what it passes over), the file import's
// rules and hash, counts, the `imports` rows, and all-or-nothing failure.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "library/commands/import_walk.hpp"
#include "support/files.hpp"
#include "support/library.hpp"

using namespace zelvo::testing;
using nlohmann::json;
using zelvo::library::AppHandle;
using zelvo::library::CommandResult;

namespace {

// Extensions the folder walk and expected_walk_order treat as audio, all lower case with the
// leading dot; a name's extension is lowered before lookup, so "Song.MP3" and "Track.Ogg" match
// ".mp3" and ".ogg".
const std::set<std::string> kAudio = {".mp3", ".wav", ".flac", ".aiff",
                                      ".aif", ".m4a", ".aac",  ".ogg"};

// Turns a command's answer text into JSON; on an error it records a non-fatal failure with the
// message and returns a null json, so the checks that follow fail on values instead of throwing on
// a missing answer.
json answer_json(const CommandResult& r) {
  if (!r) {
    ADD_FAILURE() << r.error();
    return json();
  }
  return json::parse(*r);
}

// Lower-cases ASCII letters only; the cast to unsigned char keeps bytes above 0x7F from reaching
// std::tolower as negative values.
std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The audio files below `root` in the order a depth-first walk in listing order meets them,
// links not followed: what the folder import must record, in that order.
std::vector<std::string> expected_walk_order(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Links to files or folders and non-regular entries such as the FIFO are skipped; the iterator
    // also does not descend through folder links by default, so nothing under "outside" is reached
    // through "link-to-folder".
    if (it->is_symlink() || !it->is_regular_file()) continue;
    // Names starting with a dot are left out, which excludes ".mp3" even though its extension
    // would otherwise match.
    if (it->path().filename().string().front() == '.') continue;
    // "song." has extension "." and a name without a dot has an empty one; neither is in kAudio,
    // so both fall out here.
    if (kAudio.contains(lower_ascii(it->path().extension().string()))) out.push_back(it->path());
  }
  return out;
}

// Track paths in id order, which matches insertion order, so the walk order can be compared
// directly.
std::vector<std::string> paths_in_insert_order(const AppHandle& app) {
  auto conn = open_library(app);
  return rows(conn, "SELECT path FROM tracks ORDER BY id");
}

TEST(FolderImport, RecordsPlainAudioFilesOnlyInWalkOrder) {
  TempDir tmp;
  const fs::path music = tmp / "music";
  write_file(music / "Song.MP3", "song");
  write_file(music / "notes.txt", "not audio");
  write_file(music / ".mp3", "no stem");
  write_file(music / "song.", "empty extension");
  write_file(music / "a" / "b" / "deep.flac", "deep");
  write_file(music / "a" / "Track.Ogg", "track");
  write_file(music / "dir.mp3" / "inner.wav", "inner");
  write_file(tmp / "outside" / "real.mp3", "outside");
  fs::create_symlink(tmp / "outside" / "real.mp3", music / "link-to-file.mp3");
  fs::create_symlink(tmp / "outside", music / "link-to-folder");
  ASSERT_EQ(::mkfifo((music / "pipe.wav").c_str(), 0600), 0);
  const auto before = snapshot_files(music);
  const auto outside_before = snapshot_files(tmp / "outside");
  const auto app = AppHandle::with_data_dir(tmp / "lib");

  // Four candidates: Song.MP3, a/b/deep.flac, a/Track.Ogg and dir.mp3/inner.wav; a folder named
  // like an audio file is walked into, not recorded.
  const json first = answer_json(invoke(app, "import_music_folder", {{"path", music.string()}}));
  EXPECT_EQ(first["found"], 4);
  EXPECT_EQ(first["added"], 4);
  EXPECT_EQ(first["existing"], 0);
  // The answer carries the whole library, as load_library gives it.
  EXPECT_EQ(first["tracks"], answer_json(invoke(app, "load_library", json::object())));

  EXPECT_EQ(paths_in_insert_order(app), expected_walk_order(music));
  auto conn = open_library(app);
  // The name is the stem without extension, the extension is stored lower-cased without its dot,
  // the folder import leaves file_hash NULL, and a new row gets the same time for imported_at and
  // last_seen_at.
  EXPECT_EQ(rows(conn,
                 "SELECT name, extension, file_hash, imported_at = last_seen_at FROM tracks "
                 "ORDER BY name"),
            (std::vector<std::string>{"Song|mp3|NULL|1", "Track|ogg|NULL|1", "deep|flac|NULL|1",
                                      "inner|wav|NULL|1"}));
  // The stored path keeps the name's original case even though the extension column is lowered.
  EXPECT_EQ(rows(conn, "SELECT path FROM tracks WHERE name = 'Song'"),
            std::vector<std::string>{(music / "Song.MP3").string()});
  // The imports row's scanned_at equals the earliest imported_at, so one timestamp serves the
  // whole scan.
  const auto first_import =
      rows(conn,
           "SELECT source_path, found_count, added_count, existing_count,"
           " scanned_at = (SELECT min(imported_at) FROM tracks) FROM imports");
  EXPECT_EQ(first_import, std::vector<std::string>{music.string() + "|4|4|0|1"});
  const auto imported_at = rows(conn, "SELECT id, imported_at FROM tracks ORDER BY id");

  // Again: nothing new, every candidate existing, a second imports row, only last_seen_at moves.
  const json second = answer_json(invoke(app, "import_music_folder", {{"path", music.string()}}));
  EXPECT_EQ(second["found"], 4);
  EXPECT_EQ(second["added"], 0);
  EXPECT_EQ(second["existing"], 4);
  // Existing rows keep their ids and imported_at on a repeat scan.
  EXPECT_EQ(rows(conn, "SELECT id, imported_at FROM tracks ORDER BY id"), imported_at);
  // Every existing row's last_seen_at is moved to the second scan's scanned_at.
  EXPECT_EQ(rows(conn,
                 "SELECT count(*) FROM tracks WHERE last_seen_at = "
                 "(SELECT scanned_at FROM imports WHERE id = 2)"),
            std::vector<std::string>{"4"});
  EXPECT_EQ(rows(conn, "SELECT found_count, added_count, existing_count FROM imports ORDER BY id"),
            (std::vector<std::string>{"4|4|0", "4|0|4"}));
  // The import only reads: neither the music folder nor the target of the links is changed.
  EXPECT_EQ(snapshot_files(music), before);
  EXPECT_EQ(snapshot_files(tmp / "outside"), outside_before);
}

TEST(FolderImport, EmptyFolderAndAStartThatIsALink) {
  TempDir tmp;
  fs::create_directories(tmp / "empty");
  write_file(tmp / "real" / "x.wav", "x");
  fs::create_symlink(tmp / "real", tmp / "via-link");
  const UnchangedFiles unchanged(tmp / "real");
  const auto app = AppHandle::with_data_dir(tmp / "lib");

  const json empty =
      answer_json(invoke(app, "import_music_folder", {{"path", (tmp / "empty").string()}}));
  // Even an empty folder answers with all three counts and an empty tracks array.
  EXPECT_EQ(empty, json::parse(R"({"found":0,"added":0,"existing":0,"tracks":[]})"));

  // The starting folder may be a link; the paths keep the text as given.
  const json linked =
      answer_json(invoke(app, "import_music_folder", {{"path", (tmp / "via-link").string()}}));
  EXPECT_EQ(linked["added"], 1);
  EXPECT_EQ(paths_in_insert_order(app),
            std::vector<std::string>{(tmp / "via-link" / "x.wav").string()});

  auto conn = open_library(app);
  // The empty scan still leaves an imports row with zero counts, ahead of the scan through the
  // link.
  EXPECT_EQ(rows(conn, "SELECT found_count, added_count, existing_count FROM imports ORDER BY id"),
            (std::vector<std::string>{"0|0|0", "1|1|0"}));
}

TEST(FolderImport, RefusesWhatIsNotAnExistingFolder) {
  TempDir tmp;
  write_file(tmp / "file.mp3", "x");
  fs::create_symlink(tmp / "file.mp3", tmp / "link-to-file");
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  // A missing path, a regular file, a link to a file and the empty string are all refused with the
  // same message.
  for (const std::string& path : {(tmp / "missing").string(), (tmp / "file.mp3").string(),
                                  (tmp / "link-to-file").string(), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(invoke(app, "import_music_folder", {{"path", path}}),
              CommandResult(std::unexpected("Der ausgewaehlte Ordner ist nicht verfuegbar.")));
  }
  // No data directory is created, so the refusal comes before the library is opened.
  EXPECT_FALSE(fs::exists(tmp / "lib"));
}

TEST(FolderImport, UnreadableFoldersAreSkippedSilently) {
  TempDir tmp;
  const fs::path music = tmp / "music";
  write_file(music / "ok.mp3", "ok");
  write_file(music / "locked" / "hidden.mp3", "hidden");
  write_file(music / "z" / "after.wav", "after");
  const UnchangedFiles unchanged(music);
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  // Permissions are removed before the guard below; if the guard reports it cannot take effect,
  // they are restored first so the temporary tree can still be removed.
  fs::permissions(music / "locked", fs::perms::none);

  json answer, locked_start;
  {
    FolderPermissionsEnforced enforced;
    if (!enforced.active()) {
      fs::permissions(music / "locked", fs::perms::owner_all);
      GTEST_SKIP() << "running as root without the right to drop CAP_DAC_OVERRIDE, so no "
                      "folder can be made unreadable";
    }
    // Checks that the folder really cannot be listed, so the result below shows the skip rather
    // than a readable folder.
    DIR* probe = ::opendir((music / "locked").c_str());
    ASSERT_EQ(probe, nullptr) << "the folder is still readable";
    answer = answer_json(invoke(app, "import_music_folder", {{"path", music.string()}}));
    // A start that exists but cannot be listed contributes nothing.
    locked_start =
        answer_json(invoke(app, "import_music_folder", {{"path", (music / "locked").string()}}));
  }
  // Permissions are restored before UnchangedFiles and TempDir go over the tree at the end of the
  // test.
  fs::permissions(music / "locked", fs::perms::owner_all);

  EXPECT_EQ(answer["found"], 2);
  auto paths = paths_in_insert_order(app);
  // Sorted because the test relies only on which files are found, not on the listing order of
  // "ok.mp3" against folder "z".
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{music / "ok.mp3", music / "z" / "after.wav"}));
  EXPECT_EQ(locked_start["found"], 0);
  auto conn = open_library(app);
  // The locked start still writes an imports row, with zero counts.
  EXPECT_EQ(rows(conn, "SELECT found_count, added_count, existing_count FROM imports ORDER BY id"),
            (std::vector<std::string>{"2|2|0", "0|0|0"}));
}

// Directory handles this process holds open (the listing of /proc itself excluded).
int open_folder_handles() {
  int n = 0;
  // Each entry of /proc/self/fd is a link to what that descriptor refers to.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = fs::read_symlink(e.path(), ec);
    // A failing read_symlink is skipped, and so is any target under /proc, which leaves out the
    // handle this loop holds on /proc/self/fd.
    if (ec || target.string().starts_with("/proc/")) continue;
    if (fs::is_directory(target, ec)) ++n;
  }
  return n;
}

TEST(FolderImport, DeepTreesAreWalkedCompletelyDepthFirstWithinTheHandleLimit) {
  TempDir tmp;
  const fs::path music = tmp / "music";
  // 14 nested levels, each with files and a side folder, so outer folders still hold entries
  // when the walk comes back from deep below (those are read ahead past 10 open handles).
  fs::path level = music;
  for (int depth = 1; depth <= 14; ++depth) {
    level /= "level" + std::to_string(depth);
    for (int i = 0; i < 4; ++i) write_file(level / ("f" + std::to_string(i) + ".mp3"), "");
    write_file(level / "side" / "s.wav", "");
    write_file(level / "side" / "inner" / "t.aiff", "");
  }
  for (int i = 0; i < 6; ++i) write_file(music / ("top" + std::to_string(i) + ".flac"), "");
  const auto expected = expected_walk_order(music);
  // Each of the 14 levels holds four f files plus s.wav and t.aiff, six in all, and six top files
  // sit at the root: 14 × 6 + 6 = 90.
  ASSERT_EQ(expected.size(), 14u * 6 + 6);
  const UnchangedFiles unchanged(music);

  // The walk on its own: the same order, never more than 10 folder handles at once.
  const int baseline = open_folder_handles();
  int most_open = 0;
  std::vector<std::string> walked;
  zelvo::library::walk_folder_tree(music.string(), [&](const std::string& path, std::string_view,
                                                       zelvo::library::EntryKind kind) {
    if (kind != zelvo::library::EntryKind::File) return;
    walked.push_back(path);
    // Measured at each file, while the walk is inside the folders above it.
    most_open = std::max(most_open, open_folder_handles() - baseline);
  });
  EXPECT_EQ(walked, expected);
  // Exactly 10 shows the limit is reached and not exceeded with 14 levels nested.
  EXPECT_EQ(most_open, 10);
  // Every handle the walk opened is closed again when it returns.
  EXPECT_EQ(open_folder_handles(), baseline);

  const auto app = AppHandle::with_data_dir(tmp / "lib");
  const json answer = answer_json(invoke(app, "import_music_folder", {{"path", music.string()}}));
  EXPECT_EQ(answer["found"], expected.size());
  EXPECT_EQ(paths_in_insert_order(app), expected);
}

TEST(FolderImport, NamesThatAreNotUnicode) {
  TempDir tmp;
  const fs::path music = tmp / "music";
  // 0xFF and 0xFE are not valid in UTF-8, so these names cannot be stored as they are.
  write_file(music / "bad\xff.mp3", "a");
  write_file(music / "dir\xfe" / "fine.wav", "b");
  const UnchangedFiles unchanged(music);
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  ASSERT_TRUE(invoke(app, "import_music_folder", {{"path", music.string()}}));
  auto conn = open_library(app);
  auto got = rows(conn, "SELECT name, path FROM tracks");
  std::sort(got.begin(), got.end());
  // Each bad byte becomes U+FFFD in the stored path; a file whose own name is not valid gets the
  // name "Unknown Track", while a bad byte only in a parent folder leaves the name "fine"
  // untouched.
  EXPECT_EQ(got, (std::vector<std::string>{"Unknown Track|" + music.string() + "/bad\uFFFD.mp3",
                                           "fine|" + music.string() + "/dir\uFFFD/fine.wav"}));
}

TEST(FolderImport, ADatabaseFailureLeavesTheLibraryAsItWas) {
  TempDir tmp;
  write_file(tmp / "first" / "kept.mp3", "k");
  for (int i = 0; i < 150; ++i) {
    char name[16];
    // Zero-padded names f000 to f149; the trigger below refuses the hundredth insert, after 99
    // rows have already gone in.
    std::snprintf(name, sizeof name, "f%03d.mp3", i);
    write_file(tmp / "second" / name, "");
  }
  const UnchangedFiles first_unchanged(tmp / "first");
  const UnchangedFiles second_unchanged(tmp / "second");
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  ASSERT_TRUE(invoke(app, "import_music_folder", {{"path", (tmp / "first").string()}}));
  auto conn = open_library(app);
  // The trigger matches the stem, which is the stored name, and aborts with its own message.
  ASSERT_TRUE(
      conn.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN new.name = 'f099' "
                         "BEGIN SELECT RAISE(ABORT, 'no room for f099'); END;"));
  const auto tracks_before = rows(conn, "SELECT * FROM tracks");
  const auto imports_before = rows(conn, "SELECT * FROM imports");

  EXPECT_EQ(invoke(app, "import_music_folder", {{"path", (tmp / "second").string()}}),
            CommandResult(std::unexpected("no room for f099")));
  // Neither the 99 earlier track rows nor an imports row survive, and the row from the first
  // import is kept.
  EXPECT_EQ(rows(conn, "SELECT * FROM tracks"), tracks_before);
  EXPECT_EQ(rows(conn, "SELECT * FROM imports"), imports_before);
}

TEST(FileImport, RecordsTheFileWithItsNameAndContentHash) {
  TempDir tmp;
  write_file(tmp / "music" / "Song.MP3", "song");
  const auto before = snapshot_files(tmp / "music");
  const std::string song = (tmp / "music" / "Song.MP3").string();
  const auto app = AppHandle::with_data_dir(tmp / "lib");

  // Found by the folder walk first: name Song, no hash.
  ASSERT_TRUE(invoke(app, "import_music_folder", {{"path", (tmp / "music").string()}}));
  auto conn = open_library(app);
  // Kept to show below that the file import reuses this row instead of adding one.
  const auto first_seen = rows(conn, "SELECT id, imported_at FROM tracks");
  EXPECT_EQ(rows(conn, "SELECT name, extension, file_hash FROM tracks"),
            std::vector<std::string>{"Song|mp3|NULL"});

  // The file import of the same path text renames the row and keeps its empty hash.
  const json answer = answer_json(invoke(app, "import_music_file", {{"path", song}}));
  EXPECT_EQ(answer["found"], 1);
  // The file import reports the file as added even though its row already existed.
  EXPECT_EQ(answer["added"], 1);
  EXPECT_EQ(answer["existing"], 0);
  ASSERT_EQ(answer["tracks"].size(), 1u);
  // The file import names the row with the whole file name, extension included, not the stem.
  EXPECT_EQ(answer["tracks"][0]["name"], "Song.MP3");
  EXPECT_EQ(rows(conn, "SELECT id, imported_at FROM tracks"), first_seen);
  // last_seen_at moves forward while imported_at stays.
  EXPECT_EQ(rows(conn, "SELECT name, extension, file_hash, last_seen_at > imported_at FROM tracks"),
            std::vector<std::string>{"Song.MP3|mp3|NULL|1"});

  // A new path: a row with the BLAKE3 hash of the content (the published digest of "abc").
  write_file(tmp / "other" / "Take.Wav", "abc");
  const std::string take = (tmp / "other" / "Take.Wav").string();
  ASSERT_TRUE(invoke(app, "import_music_file", {{"path", take}}));
  EXPECT_EQ(rows(conn,
                 "SELECT name, extension, file_hash, imported_at = last_seen_at FROM tracks "
                 "WHERE path = '" +
                     take + "'"),
            std::vector<std::string>{
                "Take.Wav|wav|"
                "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85|1"});

  // The same content under another path is refused by the unique hash; nothing is written.
  write_file(tmp / "other" / "copy.wav", "abc");
  const auto tracks_before = rows(conn, "SELECT * FROM tracks");
  EXPECT_EQ(
      invoke(app, "import_music_file", {{"path", (tmp / "other" / "copy.wav").string()}}),
      CommandResult(std::unexpected(
          "Track konnte nicht gespeichert werden: UNIQUE constraint failed: tracks.file_hash")));
  EXPECT_EQ(rows(conn, "SELECT * FROM tracks"), tracks_before);
  // ... while the folder import records such a copy without complaint.
  const json folder =
      answer_json(invoke(app, "import_music_folder", {{"path", (tmp / "other").string()}}));
  EXPECT_EQ(folder["added"], 1);
  // Take.Wav is already known by path; copy.wav is added because the folder import stores no hash
  // and so meets no unique conflict.
  EXPECT_EQ(folder["existing"], 1);
  EXPECT_EQ(snapshot_files(tmp / "music"), before);
}

TEST(FileImport, RefusalsComeBeforeTheLibraryIsOpened) {
  TempDir tmp;
  write_file(tmp / ".mp3", "x");
  write_file(tmp / "song.", "x");
  write_file(tmp / "notes.TXT", "x");
  write_file(tmp / "noext", "x");
  fs::create_directories(tmp / "folder.mp3");
  fs::create_directories(tmp / "folder");
  // Watches the whole temporary folder, so any write by a refused import, including a data
  // directory, would show.
  const UnchangedFiles unchanged(tmp.path());
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  const std::string unsupported = "Dieses Audioformat wird nicht unterstuetzt: ";
  const std::pair<std::string, std::string> cases[] = {
      {(tmp / ".mp3").string(), unsupported},
      {(tmp / "song.").string(), unsupported},
      {(tmp / "notes.TXT").string(), unsupported + "txt"},
      {(tmp / "noext").string(), unsupported},
      {(tmp / "folder").string(), unsupported},
      {(tmp / "missing.mp3").string(), "Datei wurde nicht gefunden."},
      {"", "Datei wurde nicht gefunden."},
      {(tmp / "folder.mp3").string(), "Datei konnte nicht gelesen werden: Is a directory"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(invoke(app, "import_music_file", {{"path", path}}),
              CommandResult(std::unexpected(text)));
  }
  // Every case is refused before the library is opened, so no data directory exists.
  EXPECT_FALSE(fs::exists(tmp / "lib"));
}

}  // namespace
