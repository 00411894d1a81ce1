/*
 * Wraps sqlite3 calls so each failure becomes a DbError, carrying the engine's message for this
 * connection where there is one. Connections and transactions release their handles when
 * destroyed. A Transaction holds a pointer to its connection, which must outlive it.
 * ReusedStatement prepares through its Connection on the first run and reuses that statement
 * afterwards.
 */
#include "db/connection.hpp"

#include "base/expected.hpp"
#include "base/utf8.hpp"

namespace zelvo::db {

Result<Connection> Connection::open(std::string_view path, int flags,
                                    std::optional<std::string_view> shown_path) {
  // The engine takes a NUL-terminated name, so an embedded NUL would cut the path short; the error
  // carries a repaired copy for display.
  if (!base::is_valid_utf8(path) || path.find('\0') != std::string_view::npos) {
    return std::unexpected(DbError::invalid_path(base::lossy_utf8(path)));
  }
  const std::string c_path(path);
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_EXRESCODE makes the codes extended, so the checks below mask with 0xff to reach
  // the primary code.
  const int rc = sqlite3_open_v2(c_path.c_str(), &raw, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  if (rc != SQLITE_OK) {
    std::optional<std::string> message;
    // A failed open may still hand back a handle; it holds the message and is closed just below.
    if (raw != nullptr) message = sqlite3_errmsg(raw);
    if ((rc & 0xff) == SQLITE_CANTOPEN && message) {
      *message += ": ";
      *message += shown_path ? std::string(*shown_path) : c_path;
    }
    sqlite3_close(raw);
    return std::unexpected(DbError::engine(rc, std::move(message)));
  }
  Connection conn(raw);
  // From here on conn owns the handle, so this early return closes it through the destructor.
  if (const int t = sqlite3_busy_timeout(raw, kBusyTimeoutMs); t != SQLITE_OK) {
    return std::unexpected(conn.error_from(t));
  }
  return conn;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  // The engine rolls back an open transaction when the connection closes.
  if (db_ != nullptr) sqlite3_close(db_);
}

DbError Connection::error_from(int rc) const {
  if (db_ == nullptr) return DbError::engine(rc, std::nullopt);
  return DbError::engine(rc, std::string(sqlite3_errmsg(db_)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    // A non-negative offset marks where in the text the error sits; it is reported together with
    // the SQL.
    const int offset = sqlite3_error_offset(db_);
    if ((rc & 0xff) == SQLITE_ERROR && offset >= 0) {
      return std::unexpected(DbError::rejected(rc, sqlite3_errmsg(db_), std::string(sql), offset));
    }
    return std::unexpected(error_from(rc));
  }
  return Statement(stmt, db_);
}

Result<void> Connection::execute_batch(std::string_view sql) {
  const char* pos = sql.data();
  const char* const end = sql.data() + sql.size();
  while (pos < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, pos, static_cast<int>(end - pos), &raw, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      return std::unexpected(error_from(rc));
    }
    Statement stmt(raw, db_);
    // Text holding only whitespace or a comment prepares to a null statement, which is skipped.
    if (raw != nullptr) {
      if (auto r = stmt.step(); !r) return std::unexpected(r.error());
    }
    // A tail that has not moved would loop forever, so it ends the batch.
    if (tail == nullptr || tail == pos) break;
    pos = tail;
  }
  return {};
}

Result<std::int64_t> Connection::execute(std::string_view sql,
                                         std::initializer_list<Param> params) {
  return base::and_then(prepare(sql), [&](Statement&& stmt) { return stmt.execute(params); });
}

Result<std::int64_t> ReusedStatement::execute(std::initializer_list<Param> params) {
  if (!stmt_) {
    auto prepared = conn_->prepare(sql_);
    // A failed prepare leaves stmt_ empty, so the next call tries to prepare again.
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    stmt_ = std::move(*prepared);
  }
  stmt_->reset();
  return stmt_->execute(params);
}

Result<Transaction> Transaction::begin(Connection& conn) {
  // BEGIN's row count is dropped; only its success matters.
  return base::transform(conn.execute("BEGIN DEFERRED"),
                         [&](std::int64_t) { return Transaction(conn); });
}

Result<Transaction> Transaction::begin_immediate(Connection& conn) {
  return base::transform(conn.execute("BEGIN IMMEDIATE"),
                         [&](std::int64_t) { return Transaction(conn); });
}

Transaction::~Transaction() {
  if (conn_ == nullptr) return;
  sqlite3* db = conn_->handle();
  // A failed statement may already have ended the transaction; then there is nothing to undo.
  if (db != nullptr && sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

Result<void> Transaction::commit() {
  // conn_ is cleared only when COMMIT succeeds, so after a failed commit the destructor still
  // rolls back if the transaction is open.
  return base::transform(conn_->execute("COMMIT"), [this](std::int64_t) { conn_ = nullptr; });
}

}  // namespace zelvo::db
