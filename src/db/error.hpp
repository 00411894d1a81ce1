// Errors of the database layer: the display text every command shows, and a structured
// description for the console checker.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace zelvo::db {

enum class ErrorKind {
  EngineFailure,          // the engine returned a failure code
  StatementRejected,      // the engine refused a statement while preparing it, offset known
  QueryReturnedNoRows,    // a one-row query found none
  InvalidColumnType,      // a column value of the wrong storage class
  ConversionFailure,      // text that is not valid UTF-8
  InvalidPath,            // a path that is not valid Unicode text
  InvalidParameterCount,  // a statement given the wrong number of parameters
  ExecuteReturnedRows,    // a statement expected to return nothing returned a row
};

class DbError {
 public:
  static DbError engine(int extended_code, std::optional<std::string> message);
  static DbError rejected(int extended_code, std::string message, std::string sql, int offset);
  static DbError no_rows();
  static DbError invalid_column_type(int index, std::string column_name, std::string type_name);
  static DbError conversion_failure(int index, std::string type_name, std::string reason);
  static DbError invalid_path(std::string path);
  static DbError invalid_parameter_count(int given, int expected);
  static DbError execute_returned_rows();

  ErrorKind kind() const { return kind_; }
  int extended_code() const { return extended_code_; }
  int primary_code() const { return extended_code_ & 0xff; }
  const std::optional<std::string>& message() const { return message_; }

  // The text a user sees (the system's display forms).
  std::string display() const;
  // Kind, primary code name, extended code and escaped message, on one line.
  std::string describe() const;

 private:
  explicit DbError(ErrorKind kind, int index = -1, std::string detail = {},
                   std::string type_name = {});

  ErrorKind kind_ = ErrorKind::EngineFailure;
  int extended_code_ = 0;
  std::optional<std::string> message_;
  std::string sql_;     // StatementRejected
  int offset_ = -1;     // StatementRejected
  int index_ = -1;      // column errors; parameter count: given
  int expected_ = -1;   // parameter count: expected
  std::string detail_;  // column name, type name, reason or path
  std::string type_name_;
};

template <class T>
using Result = std::expected<T, DbError>;

// The engine's name for a primary result code, for example "SQLITE_CANTOPEN".
std::string primary_code_name(int primary_code);

inline constexpr const char* kNoRowsText = "Query returned no rows";

}  // namespace zelvo::db
