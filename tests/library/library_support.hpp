// Helpers shared by the library tests: one column of a query, the columns of a table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.hpp"
#include "support/library.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::testing {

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
