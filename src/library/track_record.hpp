// One library track as the interface sees it, the load query over the whole library, and the
// record's JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "db/connection.hpp"

namespace zelvo::library {

struct TrackRecord {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  std::string extension;
  std::string imported_at;
  std::optional<double> duration_seconds;
  std::optional<double> bpm;
  std::optional<double> energy;
  std::optional<double> drive;
  std::optional<double> brightness;
  std::optional<double> bass;
  std::optional<double> dna_darkness;
  std::optional<double> dna_punch;
  std::optional<double> dna_groove;
  std::optional<double> dna_atmosphere;
  std::optional<double> analysis_confidence;
  std::optional<std::string> analysis_version;
  std::optional<std::string> sort_category;
  std::optional<std::string> sort_version;
  std::optional<std::string> sort_status;
  std::optional<double> sort_confidence;
  std::optional<std::string> track_key;
  std::optional<std::string> genre;
  std::optional<std::string> subgenre;
  std::optional<std::string> sonic_character;
  std::optional<std::string> exported_at;
  std::optional<std::string> export_destination;
};

// Reads `sonic_character` last (position 26), behind the two export columns.
inline constexpr const char* kLoadTracksQuery =
    "SELECT id,name,path,extension,imported_at,duration_seconds,bpm,energy,drive,brightness,bass,"
    "dna_darkness,dna_punch,dna_groove,dna_atmosphere,analysis_confidence,analysis_version,"
    "sort_category,sort_version,sort_status,sort_confidence , track_key, genre, subgenre, "
    "exported_at, export_destination,sonic_character FROM tracks ORDER BY lower(name)";

// The whole library in load order, no partial list on failure; the connection stays open.
db::Result<std::vector<TrackRecord>> load_tracks(db::Connection& conn);
// The current row of the load statement as a record; the first failing column ends it.
db::Result<TrackRecord> map_track_row(const db::Statement& stmt);

void write_track_record(base::JsonWriter& w, const TrackRecord& r);
std::string track_records_json(const std::vector<TrackRecord>& records);

}  // namespace zelvo::library
