#include "library/commands/commands.hpp"
#include "library/commands/error_text.hpp"
#include "library/library_db.hpp"
#include "library/track_record.hpp"

namespace zelvo::library {

CommandResult load_library(const AppHandle& app) {
  std::expected<std::vector<TrackRecord>, std::string> tracks;
  {
    auto conn = open_library_db(app);
    if (!conn) return std::unexpected(conn.error());
    auto loaded = load_tracks(*conn);
    if (!loaded) return std::unexpected(db_error_text(loaded.error()));
    tracks = std::move(*loaded);
  }  // the connection is closed before the answer is built
  return track_records_json(*tracks);
}

}  // namespace zelvo::library
