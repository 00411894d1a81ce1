// The small commands: key and genre edits, removal of tracks from the library (never of their
// files), the file check, and reading a rekordbox collection file as text.

#include "base/expected.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "library/commands/commands.hpp"
#include "library/commands/error_text.hpp"
#include "library/file_ops.hpp"
#include "library/library_db.hpp"

namespace zelvo::library {
namespace {

constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

constexpr const char* kUpdateKey = "UPDATE tracks SET track_key=?1 WHERE id=?2";
constexpr const char* kUpdateGenre = "UPDATE tracks SET genre=?1, subgenre=?2 WHERE id=?3";
constexpr const char* kDeleteTrack = "DELETE FROM tracks WHERE id=?1";

// Runs one statement on a fresh connection and answers null, whatever it changed.
CommandResult execute_edit(const AppHandle& app, const char* sql,
                           std::initializer_list<db::Param> params) {
  return base::and_then(open_library_db(app), [&](db::Connection&& conn) {
    auto changed = base::transform_error(conn.execute(sql, params), db_error_text);
    return base::transform(changed, [](std::int64_t) { return std::string("null"); });
  });
}

std::expected<std::string, std::error_code> read_whole_file(const std::string& path) {
  // Only a regular file is read: a pipe would never answer, a device would never end.
  const auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const auto n = base::read_some(file->get(), buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    content.append(buffer, *n);
  }
}

}  // namespace

CommandResult update_track_key(const AppHandle& app, std::int64_t track_id,
                               const std::string& track_key) {
  return execute_edit(app, kUpdateKey, {track_key, track_id});
}

CommandResult update_track_genre(const AppHandle& app, std::int64_t track_id,
                                 const std::string& genre, const std::string& subgenre) {
  return execute_edit(app, kUpdateGenre, {genre, subgenre, track_id});
}

CommandResult remove_tracks_from_library(const AppHandle& app,
                                         const std::vector<std::int64_t>& track_ids) {
  if (track_ids.empty()) return std::string("0");
  std::int64_t removed = 0;
  {
    auto conn = open_library_db(app);
    if (!conn) return std::unexpected(conn.error());
    auto tx = db::Transaction::begin(*conn);
    if (!tx) return std::unexpected(db_error_text(tx.error()));
    for (const std::int64_t id : track_ids) {
      auto deleted = conn->execute(kDeleteTrack, {id});
      // Leaving the scope rolls back every deletion of this request.
      if (!deleted) return std::unexpected(db_error_text(deleted.error()));
      removed += *deleted;
    }
    if (auto c = tx->commit(); !c) return std::unexpected(db_error_text(c.error()));
  }
  return std::to_string(removed);
}

CommandResult file_exists(const std::string& path) {
  return std::string(is_regular_file_path(path) ? "true" : "false");
}

CommandResult read_rekordbox_xml(const std::string& path) {
  auto content = read_whole_file(path);
  if (!content) return std::unexpected(io_error_text(content.error()));
  if (!base::is_valid_utf8(*content)) return std::unexpected(std::string(kInvalidUtf8Text));
  return base::json_string(*content);
}

}  // namespace zelvo::library
