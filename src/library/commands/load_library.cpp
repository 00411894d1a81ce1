/*
 * Answers the load_library command: reads the library rows on a fresh connection and writes them
 * as JSON in the caller's form. An open failure passes its text through, and a read failure is
 * turned into text.
 */
#include "base/expected.hpp"
#include "library/commands/commands.hpp"
#include "library/commands/error_text.hpp"
#include "library/library_db.hpp"
#include "library/library_json.hpp"

namespace zelvo::library {

CommandResult load_library(const AppHandle& app, TrackListForm form) {
  auto rows = base::and_then(open_library_db(app), [](db::Connection&& conn) {
    return base::transform_error(LibraryRows::read(conn), db_error_text);
  });  // the connection is closed before the answer is built
  return base::transform(rows, [form](const LibraryRows& read) {
    std::string json;
    read.append_json(json, form);
    return json;
  });
}

}  // namespace zelvo::library
