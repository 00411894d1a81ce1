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
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/expected.hpp"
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
  Result<std::int64_t> read_i64(int index) const;                     // INTEGER only
  Result<std::string> read_text(int index) const;                     // UTF-8 TEXT only
  Result<std::optional<std::string>> read_opt_text(int index) const;  // NULL or UTF-8 TEXT
  Result<std::optional<double>> read_opt_double(int index) const;     // NULL, INTEGER or REAL
  Result<double> read_double(int index) const;                        // INTEGER or REAL
  // The text as a view into the row (valid until the next step); UTF-8 checked.
  Result<std::string_view> read_text_view(int index) const;
  Result<std::optional<std::string_view>> read_opt_text_view(int index) const;

  // The reader above that gives a `T`: std::int64_t, double, std::string, std::string_view, or
  // std::optional of double or text.
  template <class T>
  Result<T> read(int index) const;

  // Reads the columns `first`, `first + 1`, ... into `fields` by each field's reader, in column
  // order. The first column that breaks its rule is the error; no later column is read.
  template <class... T>
  Result<void> read_into(int first, T&... fields) const {
    Result<void> result;
    int index = first;
    (void)(... && read_field(index++, fields, result));
    return result;
  }

  // Binds `params`, steps once and maps that row with `map` (which returns a Result); no row
  // gives "Query returned no rows". Later rows are not read.
  template <class F>
  auto query_row(std::span<const Param> params, F&& map)
      -> std::invoke_result_t<F, const Statement&> {
    auto found = base::and_then(bind(params), [this] { return step(); });
    return base::and_then(found, [&](bool row) -> std::invoke_result_t<F, const Statement&> {
      if (!row) return std::unexpected(DbError::no_rows());
      return map(*this);
    });
  }
  template <class F>
  auto query_row(std::initializer_list<Param> params, F&& map) {
    return query_row(std::span<const Param>(params.begin(), params.size()), std::forward<F>(map));
  }

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  template <class T>
  bool read_field(int index, T& field, Result<void>& result) const {
    auto value = read<T>(index);
    if (!value) {
      result = std::unexpected(std::move(value.error()));
      return false;
    }
    field = std::move(*value);
    return true;
  }

  DbError wrong_type(int index) const;
  DbError engine_error(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

template <class T>
Result<T> Statement::read(int index) const {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64(index);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_double(index);
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    return read_opt_double(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_text(index);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return read_opt_text(index);
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    return read_text_view(index);
  } else {
    static_assert(std::is_same_v<T, std::optional<std::string_view>>, "no reader for this type");
    return read_opt_text_view(index);
  }
}

// Steps `stmt` to its end and maps every row with `map` (which returns a Result): all rows in
// step order, or the first failure of a step or a map and no partial list.
template <class F>
auto collect_rows(Statement& stmt, F&& map)
    -> Result<std::vector<typename std::invoke_result_t<F, const Statement&>::value_type>> {
  std::vector<typename std::invoke_result_t<F, const Statement&>::value_type> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return rows;
    auto row = map(std::as_const(stmt));
    if (!row) return std::unexpected(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
}

// The storage-class name used in the reading-rule texts ("Null", "Integer", ...).
const char* storage_class_name(int sqlite_type);

}  // namespace zelvo::db
