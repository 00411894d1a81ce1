#include "library/track_record.hpp"

namespace zelvo::library {
namespace {

// Reads column `index` into `field` by the rule for the field's type; false on failure.
template <class T>
bool read_into(const db::Statement& stmt, int index, T& field, db::DbError& error) {
  db::Result<T> value;
  if constexpr (std::is_same_v<T, std::int64_t>) {
    value = stmt.read_i64(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    value = stmt.read_text(index);
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    value = stmt.read_opt_double(index);
  } else {
    static_assert(std::is_same_v<T, std::optional<std::string>>);
    value = stmt.read_opt_text(index);
  }
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  field = std::move(*value);
  return true;
}

}  // namespace

db::Result<TrackRecord> map_track_row(const db::Statement& stmt) {
  TrackRecord r;
  db::DbError error = db::DbError::no_rows();
  // In column order 0..26; && stops at the first failure so later columns are not read.
  const bool ok = read_into(stmt, 0, r.id, error) && read_into(stmt, 1, r.name, error) &&
                  read_into(stmt, 2, r.path, error) && read_into(stmt, 3, r.extension, error) &&
                  read_into(stmt, 4, r.imported_at, error) &&
                  read_into(stmt, 5, r.duration_seconds, error) &&
                  read_into(stmt, 6, r.bpm, error) && read_into(stmt, 7, r.energy, error) &&
                  read_into(stmt, 8, r.drive, error) && read_into(stmt, 9, r.brightness, error) &&
                  read_into(stmt, 10, r.bass, error) && read_into(stmt, 11, r.dna_darkness, error) &&
                  read_into(stmt, 12, r.dna_punch, error) &&
                  read_into(stmt, 13, r.dna_groove, error) &&
                  read_into(stmt, 14, r.dna_atmosphere, error) &&
                  read_into(stmt, 15, r.analysis_confidence, error) &&
                  read_into(stmt, 16, r.analysis_version, error) &&
                  read_into(stmt, 17, r.sort_category, error) &&
                  read_into(stmt, 18, r.sort_version, error) &&
                  read_into(stmt, 19, r.sort_status, error) &&
                  read_into(stmt, 20, r.sort_confidence, error) &&
                  read_into(stmt, 21, r.track_key, error) && read_into(stmt, 22, r.genre, error) &&
                  read_into(stmt, 23, r.subgenre, error) &&
                  read_into(stmt, 24, r.exported_at, error) &&
                  read_into(stmt, 25, r.export_destination, error) &&
                  read_into(stmt, 26, r.sonic_character, error);
  if (!ok) return std::unexpected(std::move(error));
  return r;
}

db::Result<std::vector<TrackRecord>> collect_track_rows(db::Statement& stmt) {
  std::vector<TrackRecord> records;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return records;
    auto record = map_track_row(stmt);
    if (!record) return std::unexpected(record.error());
    if (records.empty()) records.reserve(4);
    records.push_back(std::move(*record));
  }
}

db::Result<std::vector<TrackRecord>> load_tracks(db::Connection& conn) {
  auto stmt = conn.prepare(kLoadTracksQuery);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind({}); !b) return std::unexpected(b.error());
  return collect_track_rows(*stmt);
}

void write_track_record(base::JsonWriter& w, const TrackRecord& r) {
  w.begin_object();
  w.key("id").integer(r.id);
  w.key("name").string(r.name);
  w.key("path").string(r.path);
  w.key("extension").string(r.extension);
  w.key("imported_at").string(r.imported_at);
  w.key("duration_seconds").number(r.duration_seconds);
  w.key("bpm").number(r.bpm);
  w.key("energy").number(r.energy);
  w.key("drive").number(r.drive);
  w.key("brightness").number(r.brightness);
  w.key("bass").number(r.bass);
  w.key("dna_darkness").number(r.dna_darkness);
  w.key("dna_punch").number(r.dna_punch);
  w.key("dna_groove").number(r.dna_groove);
  w.key("dna_atmosphere").number(r.dna_atmosphere);
  w.key("analysis_confidence").number(r.analysis_confidence);
  w.key("analysis_version").string(r.analysis_version);
  w.key("sort_category").string(r.sort_category);
  w.key("sort_version").string(r.sort_version);
  w.key("sort_status").string(r.sort_status);
  w.key("sort_confidence").number(r.sort_confidence);
  w.key("track_key").string(r.track_key);
  w.key("genre").string(r.genre);
  w.key("subgenre").string(r.subgenre);
  w.key("sonic_character").string(r.sonic_character);
  w.key("exported_at").string(r.exported_at);
  w.key("export_destination").string(r.export_destination);
  w.end_object();
}

std::string track_records_json(const std::vector<TrackRecord>& records) {
  base::JsonWriter w;
  // Roughly what one record takes, so the text grows without repeated copies.
  w.reserve(64 + records.size() * 720);
  w.begin_array();
  for (const auto& r : records) write_track_record(w, r);
  w.end_array();
  return w.take();
}

}  // namespace zelvo::library
