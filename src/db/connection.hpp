// The database connection: one sqlite3 handle opened with the caller's flags, a busy timeout,
// statements prepared afresh on every use (or once per run of row writes, ReusedStatement), row
// queries read to their end, and transactions that roll back unless committed.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/expected.hpp"
#include "db/error.hpp"
#include "db/statement.hpp"

namespace zelvo::db {

inline constexpr int kBusyTimeoutMs = 5000;

class Connection {
 public:
  // Opens `path` (UTF-8) with `flags` plus SQLITE_OPEN_EXRESCODE and sets the busy timeout.
  // A file that cannot be opened is reported with `shown_path` when given (the path as the
  // user wrote it, where `path` is a name built from it), else with `path`.
  static Result<Connection> open(std::string_view path, int flags,
                                 std::optional<std::string_view> shown_path = std::nullopt);

  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closing rolls back an open transaction; errors of the close are ignored.
  ~Connection();

  Result<Statement> prepare(std::string_view sql);
  // Runs each statement of the text in turn, stepped once, rows ignored; stops at a failure.
  Result<void> execute_batch(std::string_view sql);
  // Prepares, binds exactly the given parameters, steps once; returns the rows changed.
  Result<std::int64_t> execute(std::string_view sql, std::initializer_list<Param> params = {});

  // Runs a query for one row and maps its first row with `map` (which returns a Result);
  // no row gives "Query returned no rows".
  template <class F>
  auto query_row(std::string_view sql, std::initializer_list<Param> params, F&& map)
      -> std::invoke_result_t<F, const Statement&> {
    return base::and_then(prepare(sql),
                          [&](Statement&& stmt) { return stmt.query_row(params, map); });
  }

  // Runs a query and maps every row with `map`, read to the end before it returns (see
  // collect_rows): no statement of it is left open.
  template <class F>
  auto query_rows(std::string_view sql, std::initializer_list<Param> params, F&& map)
      -> decltype(collect_rows(std::declval<Statement&>(), map)) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind(params); !b) return std::unexpected(std::move(b.error()));
    return collect_rows(*stmt, map);
  }

  // The error the engine recorded for this connection after it returned `rc`.
  DbError error_from(int rc) const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A statement prepared when first run and run again for every later call: for writes repeated
// row after row, where preparing per row costs most of the time. A failure to prepare is met
// where running the statement afresh would meet it. `sql` must outlive this object.
class ReusedStatement {
 public:
  ReusedStatement(Connection& conn, std::string_view sql) : conn_(&conn), sql_(sql) {}

  // Prepares the statement if it is not yet, then runs it as Statement::execute does.
  Result<std::int64_t> execute(std::initializer_list<Param> params);
  // Finalizes the statement (before a commit, for one); a later run prepares it again.
  void finalize() { stmt_.reset(); }

 private:
  Connection* conn_;
  std::string_view sql_;
  std::optional<Statement> stmt_;
};

// "BEGIN DEFERRED" on start, "COMMIT" on commit, "ROLLBACK" when dropped uncommitted.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  // "BEGIN IMMEDIATE": takes the write lock at once, waiting out the busy timeout. For a
  // transaction that reads before it writes: a deferred one would hold a read snapshot when it
  // asks for the lock, and the engine then fails it at once instead of waiting.
  static Result<Transaction> begin_immediate(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace zelvo::db
