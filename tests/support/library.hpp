// The library as the tests reach it: opened in a test's data folder, commands sent through the
// dispatcher as the shell sends them, and rows read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "library/commands/dispatch.hpp"
#include "library/library_db.hpp"

namespace zelvo::testing {

// Opens (and on first use creates) the library of `app`; nothing a test does after a failed
// open could mean anything, so a failure ends the test program.
inline db::Connection open_library(const library::AppHandle& app) {
  auto conn = library::open_library_db(app);
  if (!conn) {
    ADD_FAILURE() << conn.error();
    std::abort();
  }
  return std::move(*conn);
}

// Sends one command through the dispatcher and waits for its answer (inline or task).
inline library::CommandResult invoke(const library::AppHandle& app, const std::string& name,
                                     nlohmann::json args = nlohmann::json::object()) {
  std::promise<library::CommandResult> answer;
  auto answered = answer.get_future();
  library::CommandRequest request{
      name, std::move(args), app,
      library::Responder([&answer](library::CommandResult r) { answer.set_value(std::move(r)); })};
  if (!library::invoke_dispatch(request)) return std::unexpected("not a command: " + name);
  return answered.get();
}

// Hands each row of `sql` to `read`; a query that does not prepare is a test failure.
template <class Read>
void each_row(db::Connection& conn, const std::string& sql, Read read) {
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().display();
    return;
  }
  while (stmt->step().value_or(false)) read(*stmt);
}

// Every row of a query as text ("NULL" for null), one string per row, columns joined by '|'.
inline std::vector<std::string> rows(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  each_row(conn, sql, [&out](const db::Statement& stmt) {
    const int n = sqlite3_column_count(stmt.handle());
    std::string row;
    for (int i = 0; i < n; ++i) {
      if (i > 0) row += '|';
      const auto* t = sqlite3_column_text(stmt.handle(), i);
      row += t == nullptr ? "NULL" : reinterpret_cast<const char*>(t);
    }
    out.push_back(row);
  });
  return out;
}

// The first column of every row, read as text by the library's own reading rules ("<?>" where
// they refuse the value).
inline std::vector<std::string> text_column(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  each_row(conn, sql,
           [&out](const db::Statement& stmt) { out.push_back(stmt.read_text(0).value_or("<?>")); });
  return out;
}

}  // namespace zelvo::testing
