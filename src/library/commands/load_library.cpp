#include "base/expected.hpp"
#include "library/commands/commands.hpp"
#include "library/commands/error_text.hpp"
#include "library/library_db.hpp"
#include "library/library_json.hpp"

namespace zelvo::library {

std::expected<TrackListAnswer, std::string> load_library(const AppHandle& app,
                                                         TrackListForm wanted) {
  auto rows = base::and_then(open_library_db(app), [](db::Connection&& conn) {
    return base::transform_error(LibraryRows::read(conn), db_error_text);
  });  // the connection is closed before the answer is built
  return base::transform(rows, [wanted](const LibraryRows& read) {
    TrackListAnswer answer;
    answer.form = read.append_json(answer.json, wanted);
    return answer;
  });
}

CommandResult load_library(const AppHandle& app) {
  return base::transform(load_library(app, TrackListForm::Objects),
                         [](TrackListAnswer&& answer) { return std::move(answer.json); });
}

}  // namespace zelvo::library
