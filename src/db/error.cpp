/*
 * Builds the texts of the database layer's errors. Each factory fills only the fields its kind
 * uses, through the private constructor, and rejected starts from an engine error so that it
 * carries the same code and message. display gives the text a user sees. describe gives a one-line
 * structured form in which every free text (message, SQL, column name, reason, path) passes
 * through quoted, so it stays on one line and is valid UTF-8. primary_code_name turns the low byte
 * of an extended code into the engine's name for that describe line.
 */
#include "db/error.hpp"

#include <sqlite3.h>

#include <cstdio>

#include "base/utf8.hpp"

namespace zelvo::db {
namespace {

// A quoted text in which quotes, backslashes and control characters are escaped, so that
// the description stays on one line and a Windows path shows its backslashes doubled. Bytes
// that are not UTF-8 become U+FFFD, so the description is always valid text.
std::string quoted(const std::string& raw) {
  // The text is repaired to UTF-8 first, so the byte checks below see only whole sequences and the
  // 0xc2 test can rely on a continuation byte following its lead byte.
  const std::string s = base::lossy_utf8(raw);
  std::string out = "\"";
  const auto escape_code = [&](unsigned code) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          escape_code(c);
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
          // U+0080..U+009F, the C1 controls (the text is valid UTF-8 here).
          escape_code(static_cast<unsigned char>(s[i + 1]));
          // Skips the continuation byte already written inside the escape, so the two-byte
          // sequence yields one escape. Other multi-byte sequences fall to the plain copy below,
          // byte by byte, which keeps them intact.
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// Kinds that carry a column, a path or a parameter count share index_, detail_ and type_name_; the
// default index of -1 marks index_ as unused.
DbError::DbError(ErrorKind kind, int index, std::string detail, std::string type_name)
    : kind_(kind), index_(index), detail_(std::move(detail)), type_name_(std::move(type_name)) {}

// The message is optional; without one, display falls back to the engine's generic text for the
// code.
DbError DbError::engine(int extended_code, std::optional<std::string> message) {
  DbError e(ErrorKind::EngineFailure);
  e.extended_code_ = extended_code;
  e.message_ = std::move(message);
  return e;
}

DbError DbError::rejected(int extended_code, std::string message, std::string sql, int offset) {
  // Built as an engine error and then relabelled, so code and message are filled the same way for
  // both kinds.
  DbError e = engine(extended_code, std::move(message));
  e.kind_ = ErrorKind::StatementRejected;
  e.sql_ = std::move(sql);
  e.offset_ = offset;
  return e;
}

DbError DbError::no_rows() { return DbError(ErrorKind::QueryReturnedNoRows); }

DbError DbError::invalid_column_type(int index, std::string column_name, std::string type_name) {
  return DbError(ErrorKind::InvalidColumnType, index, std::move(column_name), std::move(type_name));
}

DbError DbError::conversion_failure(int index, std::string type_name, std::string reason) {
  return DbError(ErrorKind::ConversionFailure, index, std::move(reason), std::move(type_name));
}

DbError DbError::invalid_path(std::string path) {
  // The path is kept in detail_; index_ stays at -1.
  return DbError(ErrorKind::InvalidPath, -1, std::move(path));
}

DbError DbError::invalid_parameter_count(int given, int expected) {
  // The given count is held in index_ and the expected count in expected_, which display and
  // describe read back under those meanings.
  DbError e(ErrorKind::InvalidParameterCount, given);
  e.expected_ = expected;
  return e;
}

DbError DbError::execute_returned_rows() { return DbError(ErrorKind::ExecuteReturnedRows); }

std::string DbError::display() const {
  switch (kind_) {
    case ErrorKind::EngineFailure:
      if (message_) return *message_;
      // Without a message the text is built from the number and sqlite3_errstr, for example "Error
      // code 5: " followed by the engine's text for that code.
      return "Error code " + std::to_string(extended_code_) + ": " + sqlite3_errstr(extended_code_);
    case ErrorKind::StatementRejected:
      // An absent message leaves the text starting with " in ", followed by the SQL and the
      // offset.
      return message_.value_or("") + " in " + sql_ + " at offset " + std::to_string(offset_);
    case ErrorKind::QueryReturnedNoRows:
      return kNoRowsText;
    case ErrorKind::InvalidColumnType:
      return "Invalid column type " + type_name_ + " at index: " + std::to_string(index_) +
             ", name: " + detail_;
    case ErrorKind::ConversionFailure:
      return "Conversion error from type " + type_name_ + " at index: " + std::to_string(index_) +
             ", " + detail_;
    case ErrorKind::InvalidPath:
      return "Invalid path: " + detail_;
    case ErrorKind::InvalidParameterCount:
      return "Wrong number of parameters: given " + std::to_string(index_) +
             ", the statement takes " + std::to_string(expected_);
    case ErrorKind::ExecuteReturnedRows:
      return "A statement expected to return no rows returned one";
  }
  // Reached only for a value outside the enumerators, which yields an empty text.
  return {};
}

std::string DbError::describe() const {
  const auto engine_part = [&] {
    // The name comes from the low byte of the extended code through primary_code, so extended
    // codes of one family share a name while the full number is still printed beside it.
    return "code: " + primary_code_name(primary_code()) +
           ", extended_code: " + std::to_string(extended_code_) +
           ", message: " + (message_ ? quoted(*message_) : std::string("none"));
  };
  switch (kind_) {
    case ErrorKind::EngineFailure:
      return "EngineFailure { " + engine_part() + " }";
    case ErrorKind::StatementRejected:
      return "StatementRejected { " + engine_part() + ", sql: " + quoted(sql_) +
             ", offset: " + std::to_string(offset_) + " }";
    case ErrorKind::QueryReturnedNoRows:
      return "QueryReturnedNoRows";
    case ErrorKind::InvalidColumnType:
      return "InvalidColumnType { index: " + std::to_string(index_) + ", name: " + quoted(detail_) +
             ", type: " + type_name_ + " }";
    case ErrorKind::ConversionFailure:
      return "ConversionFailure { index: " + std::to_string(index_) + ", type: " + type_name_ +
             ", reason: " + quoted(detail_) + " }";
    case ErrorKind::InvalidPath:
      return "InvalidPath { path: " + quoted(detail_) + " }";
    case ErrorKind::InvalidParameterCount:
      return "InvalidParameterCount { given: " + std::to_string(index_) +
             ", expected: " + std::to_string(expected_) + " }";
    case ErrorKind::ExecuteReturnedRows:
      return "ExecuteReturnedRows";
  }
  // As in display, only a value outside the enumerators gets here, and it yields an empty text.
  return {};
}

std::string primary_code_name(int primary_code) {
  switch (primary_code) {
    case SQLITE_OK:
      return "SQLITE_OK";
    case SQLITE_ERROR:
      return "SQLITE_ERROR";
    case SQLITE_INTERNAL:
      return "SQLITE_INTERNAL";
    case SQLITE_PERM:
      return "SQLITE_PERM";
    case SQLITE_ABORT:
      return "SQLITE_ABORT";
    case SQLITE_BUSY:
      return "SQLITE_BUSY";
    case SQLITE_LOCKED:
      return "SQLITE_LOCKED";
    case SQLITE_NOMEM:
      return "SQLITE_NOMEM";
    case SQLITE_READONLY:
      return "SQLITE_READONLY";
    case SQLITE_INTERRUPT:
      return "SQLITE_INTERRUPT";
    case SQLITE_IOERR:
      return "SQLITE_IOERR";
    case SQLITE_CORRUPT:
      return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND:
      return "SQLITE_NOTFOUND";
    case SQLITE_FULL:
      return "SQLITE_FULL";
    case SQLITE_CANTOPEN:
      return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL:
      return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY:
      return "SQLITE_EMPTY";
    case SQLITE_SCHEMA:
      return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG:
      return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT:
      return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH:
      return "SQLITE_MISMATCH";
    case SQLITE_MISUSE:
      return "SQLITE_MISUSE";
    case SQLITE_NOLFS:
      return "SQLITE_NOLFS";
    case SQLITE_AUTH:
      return "SQLITE_AUTH";
    case SQLITE_FORMAT:
      return "SQLITE_FORMAT";
    case SQLITE_RANGE:
      return "SQLITE_RANGE";
    case SQLITE_NOTADB:
      return "SQLITE_NOTADB";
    case SQLITE_NOTICE:
      return "SQLITE_NOTICE";
    case SQLITE_WARNING:
      return "SQLITE_WARNING";
    case SQLITE_ROW:
      return "SQLITE_ROW";
    case SQLITE_DONE:
      return "SQLITE_DONE";
    default:
      // Codes outside the list keep their number, for example 99 gives "UNKNOWN(99)".
      return "UNKNOWN(" + std::to_string(primary_code) + ")";
  }
}

}  // namespace zelvo::db
