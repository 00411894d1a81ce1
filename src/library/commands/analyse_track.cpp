#include "library/commands/analyse_track.hpp"

#include <optional>

#include "base/json_writer.hpp"
#include "library/commands/error_text.hpp"
#include "library/file_ops.hpp"
#include "library/library_db.hpp"
#include "library/timestamp.hpp"

namespace zelvo::library {
namespace {

constexpr const char* kPathQuery = "SELECT path FROM tracks WHERE id=?1";

// ?18 stands before ?17 in the text; parameters are bound by number, so ?17 is the id.
constexpr const char* kAnalysisUpdate =
    "UPDATE tracks SET duration_seconds=?1,bpm=?2,energy=?3,drive=?4,brightness=?5,bass=?6,"
    "dna_darkness=?7,dna_punch=?8,dna_groove=?9,dna_atmosphere=?10,track_key=?11,"
    "analysis_confidence=?12,analysis_version=?13,analysed_at=?14,genre=?15,subgenre=?16,"
    "sonic_character=?18 WHERE id=?17";

constexpr const char* kMaestReset =
    "UPDATE tracks SET maest_techno=NULL, maest_house=NULL, maest_foreign=NULL, "
    "maest_foreign_genre=NULL, maest_status='ZELVO V3' WHERE id=?1";

db::Param opt_real(const std::optional<double>& v) {
  return v ? db::Param(*v) : db::Param(std::nullopt);
}

db::Param opt_text(const std::optional<std::string>& v) {
  return v ? db::Param(std::string_view(*v)) : db::Param(std::nullopt);
}

db::Result<std::int64_t> store_analysis(db::Connection& conn, std::int64_t track_id,
                                        const analysis::TrackAnalysis& a,
                                        const std::string& analysed_at) {
  return conn.execute(
      kAnalysisUpdate,
      {a.duration_seconds, opt_real(a.bpm), a.energy, a.drive, a.brightness, a.bass, a.dna_darkness,
       a.dna_punch, a.dna_groove, a.dna_atmosphere, opt_text(a.track_key), a.analysis_confidence,
       std::string_view(kAnalysisVersion), std::string_view(analysed_at), opt_text(a.genre),
       opt_text(a.subgenre), track_id, opt_text(a.sonic_character)});
}

// The engine opens its file for ordinary blocking reads, so a track whose file has become a
// pipe or a device (or a link to one) is refused here, at once. Any other trouble with the
// file (missing, unreadable) is left to the engine, which reports it in its own words.
std::optional<std::string> refuse_special_file(const std::string& path) {
  const auto file = open_regular_file(path);
  if (file) return std::nullopt;
  if (file.error() == std::errc::is_a_directory || file.error() == not_regular_file_error()) {
    return io_error_text(file.error());
  }
  return std::nullopt;
}

std::string analysis_result_json(std::int64_t track_id, const analysis::TrackAnalysis& a) {
  base::JsonWriter w;
  w.begin_object();
  w.key("track_id").integer(track_id);
  w.key("duration_seconds").number(a.duration_seconds);
  w.key("bpm").number(a.bpm);
  w.key("energy").number(a.energy);
  w.key("drive").number(a.drive);
  w.key("brightness").number(a.brightness);
  w.key("bass").number(a.bass);
  w.key("track_key").string(a.track_key);
  w.key("confidence").number(a.analysis_confidence);
  w.key("analysis_version").string(kAnalysisVersion);
  w.end_object();
  return w.take();
}

}  // namespace

db::Result<std::string> query_track_path(db::Connection& conn, std::int64_t track_id) {
  return conn.query_row(kPathQuery, {track_id},
                        [](const db::Statement& s) { return s.read_text(0); });
}

db::Result<std::int64_t> reset_maest_fields(db::Connection& conn, std::int64_t track_id) {
  return conn.execute(kMaestReset, {track_id});
}

CommandResult analyse_track_with(const AppHandle& app, std::int64_t track_id,
                                 const AnalyseFileFn& analyse) {
  std::optional<analysis::TrackAnalysis> record;
  {
    auto conn = open_library_db(app);
    if (!conn) return std::unexpected(conn.error());
    auto path = query_track_path(*conn, track_id);
    if (!path) return std::unexpected(db_error_text(path.error()));

    if (auto refused = refuse_special_file(*path)) return std::unexpected(std::move(*refused));
    // The connection stays open but idle meanwhile: no statement, no transaction, no lock.
    auto analysed = analyse(*path);
    if (!analysed) return std::unexpected(std::move(analysed.error()));
    const std::string analysed_at = now_timestamp();

    // Without a genre the track cannot take part in the smart sort; the row keeps what it had.
    if (!analysed->genre) return std::unexpected(std::string(kNoGenreText));

    if (auto stored = store_analysis(*conn, track_id, *analysed, analysed_at); !stored) {
      return std::unexpected(kStoreFailedPrefix + db_error_text(stored.error()));
    }
    // The older model's columns are only bookkeeping: a failed reset leaves the analysis stored.
    (void)reset_maest_fields(*conn, track_id);
    record = std::move(*analysed);
  }  // the connection is closed before the answer
  return analysis_result_json(track_id, *record);
}

CommandResult analyse_track(const AppHandle& app, std::int64_t track_id) {
  return analyse_track_with(app, track_id,
                            [](const std::string& path) { return analysis::analyse_file(path); });
}

}  // namespace zelvo::library
