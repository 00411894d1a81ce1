// The backup integrity check: one SQLite file opened read-only, the engine's integrity check,
// its first row on standard output and a yes-or-no outcome. Nothing here knows the library's
// tables; any SQLite file is accepted.
#pragma once

#include <expected>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

#include "db/error.hpp"

namespace zelvo::backup_integrity {

inline constexpr const char* kMissingPathText = "Backup-Pfad fehlt";
inline constexpr const char* kCheckFailedText = "SQLite-Integritaetspruefung fehlgeschlagen";
// The path names no database file: empty, "file:" alone, an in-memory or temporary database.
inline constexpr const char* kNoDatabaseFileText = "Backup-Pfad nennt keine Datenbankdatei";
inline constexpr const char* kOutputPrefix = "SQLITE INTEGRITY: ";
inline constexpr const char* kErrorPrefix = "Error: ";
inline constexpr const char* kIntegrityCheckSql = "PRAGMA integrity_check";

// An error of the outcome: one of the fixed texts, or a database error.
class CheckError {
 public:
  static CheckError fixed(const char* text) { return CheckError(std::string(text)); }
  static CheckError database(db::DbError error) { return CheckError(std::move(error)); }

  // A fixed text between double quotes, or the database layer's structured description.
  std::string describe() const;

 private:
  explicit CheckError(std::variant<std::string, db::DbError> v) : value_(std::move(v)) {}
  std::variant<std::string, db::DbError> value_;
};

using CheckOutcome = std::expected<void, CheckError>;

// Faults that end the run through the start-up's internal-fault path rather than the outcome:
// an argument that is not valid UTF-8, or standard output that cannot be written.
class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A test seam: when set, `during_check` is called once in every try of the check, from inside
// the engine's integrity check after `after_steps` steps of its program, with the try's number
// (0 first), so that a test can let another program write at a known point of the check.
struct CheckSeam {
  std::function<void(int attempt)> during_check;
  int after_steps = 1;
};

// Runs the whole check over the program's arguments (argument 0 is the program name, argument
// 1 the path; later ones are not looked at). Writes the output line to standard output; throws
// InternalFault as described above. A check that another program's writes overlapped, where
// the engine's locks cannot keep them out, is made again; written over at every try, the file
// is reported busy.
CheckOutcome check_backup_integrity(int argc, const char* const* argv, const CheckSeam& seam = {});

}  // namespace zelvo::backup_integrity
