// The structured description the console checker prints after "Error: ".
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/error.hpp"

namespace {

using zelvo::db::DbError;

TEST(DbErrorDescribe, NamesKindCodesAndEscapedMessage) {
  struct Case {
    DbError error;
    std::string expected;
  };
  const Case cases[] = {
      {DbError::engine(SQLITE_CANTOPEN, "unable to open database file: C:\\Backups\\\"x\".db"),
       "EngineFailure { code: SQLITE_CANTOPEN, extended_code: 14, message: \"unable to open "
       "database file: C:\\\\Backups\\\\\\\"x\\\".db\" }"},
      {DbError::engine(SQLITE_IOERR_READ, std::nullopt),
       "EngineFailure { code: SQLITE_IOERR, extended_code: 266, message: none }"},
      {DbError::engine(SQLITE_CORRUPT, "line\nbreak\r\ttab\x01 del\x7f"),
       "EngineFailure { code: SQLITE_CORRUPT, extended_code: 11, message: "
       "\"line\\nbreak\\r\\ttab\\u{1} del\\u{7f}\" }"},
      // C1 controls are escaped too; other non-ASCII text stays as it is.
      {DbError::engine(SQLITE_ERROR, "Zelv\xc3\x98 \xc2\x9b[2J \xc2\xa0"),
       "EngineFailure { code: SQLITE_ERROR, extended_code: 1, message: "
       "\"Zelv\xc3\x98 \\u{9b}[2J \xc2\xa0\" }"},
      // Bytes that are not UTF-8 cannot reach the stream as they are.
      {DbError::engine(SQLITE_ERROR, "bad \xff\xfe end"),
       "EngineFailure { code: SQLITE_ERROR, extended_code: 1, message: "
       "\"bad \xef\xbf\xbd\xef\xbf\xbd end\" }"},
      {DbError::no_rows(), "QueryReturnedNoRows"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.describe(), c.expected);
}

}  // namespace
