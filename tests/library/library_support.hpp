// Helpers shared by the library tests: a library in a temporary folder and raw SQL access.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.hpp"
#include "library/library_db.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::testing {

inline db::Connection open_or_fail(const library::AppHandle& app) {
  auto conn = library::open_library_db(app);
  if (!conn) {
    ADD_FAILURE() << conn.error();
    std::abort();
  }
  return std::move(*conn);
}

inline std::vector<std::string> text_column(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().display();
    return out;
  }
  while (stmt->step().value_or(false)) out.push_back(stmt->read_text(0).value_or("<?>"));
  return out;
}

inline std::vector<std::string> column_names(db::Connection& conn, const std::string& table) {
  return text_column(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

}  // namespace zelvo::testing
