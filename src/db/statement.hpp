// A prepared statement that finalizes itself, with parameter binding, stepping and the
// typed column readers whose storage-class rules every command relies on.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "db/error.hpp"

namespace zelvo::db {

// One parameter value; std::nullopt binds NULL.
using Param = std::variant<std::nullopt_t, std::int64_t, double, std::string_view>;

class Statement {
 public:
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  // Binds ?1..?n; the statement must take exactly as many parameters as given.
  Result<void> bind(std::span<const Param> params);
  Result<void> bind(std::initializer_list<Param> params) {
    return bind(std::span<const Param>(params.begin(), params.size()));
  }

  // Advances one row: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Binds, steps once, and returns the number of rows changed; a row is an error.
  Result<std::int64_t> execute(std::span<const Param> params);
  Result<std::int64_t> execute(std::initializer_list<Param> params = {}) {
    return execute(std::span<const Param>(params.begin(), params.size()));
  }
  void reset();

  // Reading rules of the current row's column `index`.
  Result<std::int64_t> read_i64(int index) const;                   // INTEGER only
  Result<std::string> read_text(int index) const;                   // UTF-8 TEXT only
  Result<std::optional<std::string>> read_opt_text(int index) const;  // NULL or UTF-8 TEXT
  Result<std::optional<double>> read_opt_double(int index) const;     // NULL, INTEGER or REAL
  Result<double> read_double(int index) const;                        // INTEGER or REAL
  // The text as a view into the row (valid until the next step); UTF-8 checked.
  Result<std::string_view> read_text_view(int index) const;
  Result<std::optional<std::string_view>> read_opt_text_view(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  DbError wrong_type(int index) const;
  DbError engine_error(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// The storage-class name used in the reading-rule texts ("Null", "Integer", ...).
const char* storage_class_name(int sqlite_type);

}  // namespace zelvo::db
