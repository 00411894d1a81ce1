/*
 * Loads the whole library with the load query, filling one TrackRecord per row column by column,
 * and writes records as JSON objects whose key order is fixed in one place. The table form's key
 * list is meant to follow that same order.
 */
#include "library/track_record.hpp"

#include "base/expected.hpp"

namespace zelvo::library {

db::Result<TrackRecord> map_track_row(const db::Statement& stmt) {
  TrackRecord r;
  // Arguments are read from column 0 in the SELECT's column order, so r.sonic_character must stay
  // last here, matching its position 26 in the query.
  auto read =
      stmt.read_into(0, r.id, r.name, r.path, r.extension, r.imported_at, r.duration_seconds, r.bpm,
                     r.energy, r.drive, r.brightness, r.bass, r.dna_darkness, r.dna_punch,
                     r.dna_groove, r.dna_atmosphere, r.analysis_confidence, r.analysis_version,
                     r.sort_category, r.sort_version, r.sort_status, r.sort_confidence, r.track_key,
                     r.genre, r.subgenre, r.exported_at, r.export_destination, r.sonic_character);
  // The filled record is moved out as the result only through the read's result, so a failed
  // column read gives no record.
  return base::transform(read, [&] { return std::move(r); });
}

db::Result<std::vector<TrackRecord>> load_tracks(db::Connection& conn) {
  // No parameters are bound; the order is the query's ORDER BY lower(name).
  return conn.query_rows(kLoadTracksQuery, {}, map_track_row);
}

// The key order here differs from the query's column order: sonic_character comes before the two
// export keys. Changing it changes the output bytes, and track_record_keys must list the keys in
// the same order.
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
