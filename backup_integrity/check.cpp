#include "backup_integrity/check.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "db/connection.hpp"
#include "db/utf8.hpp"

namespace zelvo::backup_integrity {
namespace {

// Only read access and no create flag: the file under check must never change. URI names
// still apply because the engine is built with them on; the engine itself refuses a URI that
// asks for more than read-only access.
constexpr int kOpenFlags = SQLITE_OPEN_READONLY;

std::string_view decoded_argument(const char* arg, const char* what) {
  const std::string_view text(arg);
  if (!db::is_valid_utf8(text)) {
    throw InternalFault(std::string(what) + " is not valid UTF-8");
  }
  return text;
}

void write_output_line(std::string_view text) {
  std::string line(kOutputPrefix);
  line.append(text);
  line.push_back('\n');
  errno = 0;
  const std::size_t written = std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed here so the line is out before any error report on standard error.
  if (written != line.size() || std::fflush(stdout) != 0) {
    const int err = errno;
    throw InternalFault(std::string("failed writing to stdout: ") +
                        (err != 0 ? std::strerror(err) : "write error"));
  }
}

// The first row of the integrity check, as copied text.
db::Result<std::string> first_integrity_row(db::Connection& conn) {
  auto stmt = conn.prepare(kIntegrityCheckSql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind({}); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::DbError::no_rows());
  auto text = stmt->read_text(0);
  // Later rows are never read.
  stmt->reset();
  return text;
}

}  // namespace

std::string CheckError::describe() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return "\"" + *text + "\"";
  return std::get<db::DbError>(value_).describe();
}

CheckOutcome check_backup_integrity(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) return std::unexpected(CheckError::fixed(kMissingPathText));
  decoded_argument(argv[0], "program name");
  if (argc < 2 || argv[1] == nullptr) return std::unexpected(CheckError::fixed(kMissingPathText));
  const std::string_view path = decoded_argument(argv[1], "path argument");

  // The connection closes when it leaves this scope, whatever the outcome.
  auto conn = db::Connection::open(path, kOpenFlags);
  if (!conn) return std::unexpected(CheckError::database(conn.error()));

  auto text = first_integrity_row(*conn);
  if (!text) return std::unexpected(CheckError::database(text.error()));

  write_output_line(*text);
  if (*text != "ok") return std::unexpected(CheckError::fixed(kCheckFailedText));
  return {};
}

}  // namespace zelvo::backup_integrity
