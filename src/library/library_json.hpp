// The whole library as the JSON array of its track records, built for speed at tens of
// thousands of tracks: one pass over the table in row-id order into a compact table, the
// engine's ORDER BY lower(name) order reproduced in the process, and the text written by
// several threads in blocks joined in order. The bytes are those of
// track_records_json(load_tracks(conn)).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "library/track_record.hpp"

namespace zelvo::library {

// How a list of track records is written. Objects: the JSON array of the records' objects.
// Table: a JSON array whose first element is the key list ["id","name",...] in the objects'
// key order, and each further element one record's values in that order, written exactly as in
// the objects. Without the keys repeated in every record the text is about half as long, for a
// caller whose load costs what the text's passage costs.
enum class TrackListForm { Objects, Table };

// The keys of a record's JSON object in their order, "id" first: the table form's key list.
std::span<const std::string_view> track_record_keys();

struct LibraryScan;

class LibraryRows {
 public:
  // Reads every track with one statement. Any failure (a statement, a stored value that
  // breaks the reading rules) is answered by the load query itself, so the error is exactly
  // the one load_tracks gives.
  static db::Result<LibraryRows> read(db::Connection& conn);

  LibraryRows(LibraryRows&&) noexcept;
  LibraryRows& operator=(LibraryRows&&) noexcept;
  ~LibraryRows();

  // Appends the records in load order, in `form`, to `out`, which may already hold the start of
  // an answer; a few more characters (an enclosing object's end) still fit without moving the
  // text. Needs no connection.
  void append_json(std::string& out, TrackListForm form = TrackListForm::Objects) const;

 private:
  LibraryRows();
  std::unique_ptr<LibraryScan> scan_;
  std::vector<TrackRecord> records_;  // when the load query had to answer
};

}  // namespace zelvo::library
