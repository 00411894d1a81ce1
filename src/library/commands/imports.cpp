// import_music_file and import_music_folder: record audio files in the library without ever
// touching them. The file import stores a content hash; the folder import reads no contents
// and records the whole tree in one transaction together with its `imports` row.
#include "base/json_writer.hpp"
#include "library/commands/commands.hpp"
#include "library/commands/error_text.hpp"
#include "library/commands/import_walk.hpp"
#include "library/file_hash.hpp"
#include "library/file_ops.hpp"
#include "library/library_db.hpp"
#include "library/library_json.hpp"
#include "library/path_names.hpp"
#include "library/timestamp.hpp"
#include "library/track_record.hpp"

namespace zelvo::library {
namespace {

constexpr const char* kFileNotFoundText = "Datei wurde nicht gefunden.";
constexpr const char* kUnsupportedFormatPrefix = "Dieses Audioformat wird nicht unterstuetzt: ";
constexpr const char* kReadFailedPrefix = "Datei konnte nicht gelesen werden: ";
constexpr const char* kFolderUnavailableText = "Der ausgewaehlte Ordner ist nicht verfuegbar.";
constexpr const char* kUnknownFileTrackName = "Unbekannter Track";

constexpr const char* kUpsertFileTrack =
    "INSERT INTO tracks ( name, path, extension, imported_at, last_seen_at, file_hash ) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(path) DO UPDATE SET name = excluded.name, "
    "extension = excluded.extension, last_seen_at = excluded.last_seen_at";
constexpr const char* kInsertFolderTrack =
    "INSERT OR IGNORE INTO tracks(name,path,extension,imported_at,last_seen_at) "
    "VALUES(?1,?2,?3,?4,?4)";
constexpr const char* kTouchFolderTrack = "UPDATE tracks SET last_seen_at=?1 WHERE path=?2";
constexpr const char* kInsertImport =
    "INSERT INTO imports(source_path,scanned_at,found_count,added_count,existing_count) "
    "VALUES(?1,?2,?3,?4,?5)";

// The answer of both imports; its fields in the key order of the JSON object.
struct ImportResult {
  std::uint64_t found = 0;
  std::uint64_t added = 0;
  std::uint64_t existing = 0;
  std::optional<LibraryRows> tracks;
};

std::string import_result_json(const ImportResult& result) {
  base::JsonWriter w;
  w.begin_object();
  w.key("found").integer(static_cast<std::int64_t>(result.found));
  w.key("added").integer(static_cast<std::int64_t>(result.added));
  w.key("existing").integer(static_cast<std::int64_t>(result.existing));
  w.key("tracks");
  std::string out = w.take();
  result.tracks->append_json(out);
  out += '}';
  return out;
}

// The folder import's recording: every candidate and the `imports` row in one
// transaction. Any failure rolls the whole import back. Gives the counts; the tracks are read
// afterwards on a second connection. The insert and the update are each prepared once and run
// again for every candidate: preparing them per file was most of the import's time.
db::Result<ImportResult> record_folder(db::Connection& conn, const std::string& source_path,
                                       const std::vector<ImportCandidate>& candidates,
                                       const std::string& now) {
  ImportResult counts;
  counts.found = candidates.size();
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  db::ReusedStatement insert(conn, kInsertFolderTrack);
  db::ReusedStatement touch(conn, kTouchFolderTrack);
  for (const ImportCandidate& c : candidates) {
    auto inserted = insert.execute({c.name, c.path, c.extension, now});
    if (!inserted) return std::unexpected(inserted.error());
    if (*inserted == 1) {
      ++counts.added;
      continue;
    }
    if (auto touched = touch.execute({now, c.path}); !touched) {
      return std::unexpected(touched.error());
    }
    ++counts.existing;
  }
  insert.finalize();
  touch.finalize();
  auto logged =
      conn.execute(kInsertImport, {source_path, now, static_cast<std::int64_t>(counts.found),
                                   static_cast<std::int64_t>(counts.added),
                                   static_cast<std::int64_t>(counts.existing)});
  if (!logged) return std::unexpected(logged.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return counts;
}

}  // namespace

CommandResult import_music_file(const AppHandle& app, const std::string& path) {
  if (!path_exists(path)) return std::unexpected(std::string(kFileNotFoundText));

  const std::optional<std::string_view> file_name = path_file_name(path);
  const std::string extension =
      lower_extension(file_name ? name_extension(*file_name) : std::nullopt);
  if (!is_audio_extension(extension)) {
    return std::unexpected(kUnsupportedFormatPrefix + extension);
  }
  // The path came in as JSON text, so its file name is valid UTF-8 whenever there is one.
  const std::string name = file_name ? std::string(*file_name) : kUnknownFileTrackName;

  auto hash = blake3_file_hex(path);
  if (!hash) return std::unexpected(kReadFailedPrefix + io_error_text(hash.error()));

  ImportResult result{.found = 1, .added = 1, .existing = 0, .tracks = std::nullopt};
  {
    auto conn = open_library_db(app);
    if (!conn) return std::unexpected(conn.error());
    const std::string now = now_timestamp();
    if (auto r = conn->execute(kUpsertFileTrack, {name, path, extension, now, now, *hash}); !r) {
      return std::unexpected(kStoreFailedPrefix + db_error_text(r.error()));
    }
    auto loaded = LibraryRows::read(*conn);
    if (!loaded) return std::unexpected(db_error_text(loaded.error()));
    result.tracks = std::move(*loaded);
  }
  return import_result_json(result);
}

CommandResult import_music_folder(const AppHandle& app, const std::string& path) {
  if (!is_folder_path(path)) return std::unexpected(std::string(kFolderUnavailableText));

  const std::vector<ImportCandidate> candidates = collect_import_candidates(path);
  const std::string now = now_timestamp();

  ImportResult result;
  {
    auto conn = open_library_db(app);
    if (!conn) return std::unexpected(conn.error());
    use_large_page_cache(*conn);  // new paths land all over the path index
    auto recorded = record_folder(*conn, path, candidates, now);
    if (!recorded) return std::unexpected(db_error_text(recorded.error()));
    result = std::move(*recorded);

    // The first connection stays open and idle while a second one reads the library back;
    // the second closes first.
    auto reader = open_library_db(app);
    if (!reader) return std::unexpected(reader.error());
    auto loaded = LibraryRows::read(*reader);
    if (!loaded) return std::unexpected(db_error_text(loaded.error()));
    result.tracks = std::move(*loaded);
  }
  return import_result_json(result);
}

}  // namespace zelvo::library
