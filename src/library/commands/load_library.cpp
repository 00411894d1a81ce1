#include "library/commands/commands.hpp"
#include "library/commands/error_text.hpp"
#include "library/library_db.hpp"
#include "library/library_json.hpp"

namespace zelvo::library {

CommandResult load_library(const AppHandle& app) {
  std::expected<LibraryRows, std::string> rows = std::unexpected(std::string());
  {
    auto conn = open_library_db(app);
    if (!conn) return std::unexpected(conn.error());
    auto read = LibraryRows::read(*conn);
    if (!read) return std::unexpected(db_error_text(read.error()));
    rows = std::move(*read);
  }  // the connection is closed before the answer is built
  std::string json;
  rows->append_json(json);
  return json;
}

}  // namespace zelvo::library
