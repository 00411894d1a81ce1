// The smart sort's reading of one track: the inputs of the set-phase rules, for eligible rows
// only (analysed, with a tempo, genre "TECHNO" or "HOUSE").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.hpp"
#include "library/commands/set_phase.hpp"

namespace zelvo::library {

inline constexpr const char* kSortVersion = "0.5.3-smartsort-v1";

struct SortInputRow {
  std::string genre;
  std::optional<std::string> subgenre;
  double bpm = 0.0;
  double energy = 0.0;
  double drive = 0.0;
  double brightness = 0.0;
  double bass = 0.0;
  double analysis_confidence = 0.0;
};

// The eligible row of `track_id`; "Query returned no rows" when the track is missing or not
// eligible, a column error when a measure is NULL or of the wrong type.
db::Result<SortInputRow> query_sort_input_row(db::Connection& conn, std::int64_t track_id);
// The same with the read already prepared (the statement text of query_sort_input_row), so
// that one statement serves many ids.
db::Result<SortInputRow> read_sort_input_row(db::Statement& stmt, std::int64_t track_id);

// "HOUSE" takes the House cascade; every other genre the Techno one.
SortDecision decide_set_phase(const SortInputRow& row);

}  // namespace zelvo::library
