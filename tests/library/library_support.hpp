// Helpers shared by the library tests: the columns of a table.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.hpp"
#include "support/library.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::testing {

inline std::vector<std::string> column_names(db::Connection& conn, const std::string& table) {
  return text_column(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

}  // namespace zelvo::testing
