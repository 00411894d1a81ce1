/*
 * Wraps one prepared statement together with its connection handle. bind checks the parameter
 * count and binds by 1-based position, step reports a row or the end, and execute combines both
 * and counts the changed rows. The readers check the current row's storage class before reading
 * and turn a mismatch into InvalidColumnType through wrong_type. Engine errors carry the
 * connection's last message whenever a connection is known.
 */
#include "db/statement.hpp"

#include "base/expected.hpp"
#include "base/utf8.hpp"

namespace zelvo::db {

// SQLITE_NULL and any other value fall to the default and are named "Null".
const char* storage_class_name(int sqlite_type) {
  switch (sqlite_type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) {
  // Only the source's statement is nulled, so just one object finalizes it; sqlite3_finalize
  // accepts a null handle and does nothing with it.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held before is finalized first, so assigning over a live statement does not
    // leak it.
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    db_ = other.db_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

DbError Statement::engine_error(int rc) const {
  // Without a connection there is no message, and display then uses the generic text for the code.
  if (db_ == nullptr) return DbError::engine(rc, std::nullopt);
  return DbError::engine(rc, std::string(sqlite3_errmsg(db_)));
}

int Statement::parameter_count() const {
  return stmt_ == nullptr ? 0 : sqlite3_bind_parameter_count(stmt_);
}

Result<void> Statement::bind(std::span<const Param> params) {
  const int expected = parameter_count();
  // The count is checked before anything is bound, so a mismatch changes no binding; for example,
  // two values for a statement taking ?1..?3 give "given 2, the statement takes 3".
  if (static_cast<int>(params.size()) != expected) {
    return std::unexpected(
        DbError::invalid_parameter_count(static_cast<int>(params.size()), expected));
  }
  for (int i = 0; i < expected; ++i) {
    const Param& p = params[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::int64_t>(p)) {
      rc = sqlite3_bind_int64(stmt_, i + 1, std::get<std::int64_t>(p));
    } else if (std::holds_alternative<double>(p)) {
      rc = sqlite3_bind_double(stmt_, i + 1, std::get<double>(p));
    } else if (std::holds_alternative<std::string_view>(p)) {
      const auto s = std::get<std::string_view>(p);
      // SQLITE_TRANSIENT makes the engine copy the text, so the viewed string only has to live
      // through this call.
      rc = sqlite3_bind_text64(stmt_, i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt_, i + 1);
    }
    // The first failing bind stops the loop, and the parameters before it stay bound.
    if (rc != SQLITE_OK) return std::unexpected(engine_error(rc));
  }
  return {};
}

Result<bool> Statement::step() {
  // A null handle counts as a finished statement with no rows.
  if (stmt_ == nullptr) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(engine_error(rc));
}

Result<std::int64_t> Statement::execute(std::span<const Param> params) {
  auto row = base::and_then(bind(params), [this] { return step(); });
  return base::and_then(row, [this](bool has_row) -> Result<std::int64_t> {
    if (has_row) return std::unexpected(DbError::execute_returned_rows());
    // sqlite3_changes64 reports the rows changed by the connection's most recently completed
    // insert, update or delete.
    return db_ == nullptr ? 0 : sqlite3_changes64(db_);
  });
}

void Statement::reset() {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

DbError Statement::wrong_type(int index) const {
  // A null column name is passed on as an empty text.
  const char* name = sqlite3_column_name(stmt_, index);
  return DbError::invalid_column_type(index, name ? name : "",
                                      storage_class_name(sqlite3_column_type(stmt_, index)));
}

Result<std::int64_t> Statement::read_i64(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
    return std::unexpected(wrong_type(index));
  return sqlite3_column_int64(stmt_, index);
}

Result<std::string_view> Statement::read_text_view(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::unexpected(wrong_type(index));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The pointer is fetched before the byte count, and the length comes from that count, so
  // embedded NUL bytes stay in the view.
  const std::string_view text(p ? p : "",
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
  if (const auto bad = base::validate_utf8(text)) {
    return std::unexpected(DbError::conversion_failure(index, "Text", bad->message()));
  }
  return text;
}

Result<std::optional<std::string_view>> Statement::read_opt_text_view(int index) const {
  // NULL is checked here first because read_text_view would reject it as a wrong type.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string_view>();
  return base::transform(read_text_view(index),
                         [](std::string_view t) { return std::optional(t); });
}

Result<std::string> Statement::read_text(int index) const {
  return base::transform(read_text_view(index), [](std::string_view t) { return std::string(t); });
}

Result<std::optional<std::string>> Statement::read_opt_text(int index) const {
  return base::transform(read_opt_text_view(index), [](std::optional<std::string_view> t) {
    return t ? std::optional<std::string>(*t) : std::nullopt;
  });
}

Result<std::optional<double>> Statement::read_opt_double(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_NULL:
      return std::optional<double>();
    case SQLITE_INTEGER:
      // An INTEGER is widened, so 128 reads as 128.0; TEXT and BLOB are errors.
      return std::optional<double>(static_cast<double>(sqlite3_column_int64(stmt_, index)));
    case SQLITE_FLOAT:
      return std::optional<double>(sqlite3_column_double(stmt_, index));
    default:
      return std::unexpected(wrong_type(index));
  }
}

Result<double> Statement::read_double(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      // Unlike read_opt_double, NULL here is a type error.
      return static_cast<double>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    default:
      return std::unexpected(wrong_type(index));
  }
}

}  // namespace zelvo::db
