/*
 * Exercises the database wrapper against real SQLite connections, mostly in-memory ones. It checks
 * the display text of engine, prepare, open and path errors, and the storage-class rules of each
 * column reader and of read_into. It also covers row collection through collect_rows, query_rows
 * and query_row, and parameter count checks. Further tests cover batch execution, the lazily
 * prepared ReusedStatement, and Transaction commit versus rollback on destruction. Fixtures build
 * their table in SetUp, and most checks compare exact display strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "db/connection.hpp"
#include "support/temp_dir.hpp"

using namespace zelvo::db;

namespace {

// Each call makes a separate in-memory database, so tests share no data; an open failure is
// recorded with its display text.
Connection memory_db() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!c) ADD_FAILURE() << c.error().display();
  return std::move(*c);
}

TEST(DbErrorText, EngineMessageIsShownAsIs) {
  zelvo::testing::TempDir dir;
  const auto file = dir / "junk.sqlite3";
  std::ofstream(file) << std::string(4096, 'x');
  auto conn = Connection::open(file.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  auto r = conn->execute_batch("PRAGMA journal_mode=WAL;");
  ASSERT_FALSE(r);
  // The engine's message is shown with nothing added, and primary_code gives the plain result
  // code.
  EXPECT_EQ(r.error().display(), "file is not a database");
  EXPECT_EQ(r.error().primary_code(), SQLITE_NOTADB);
}

TEST(DbErrorText, WithoutMessageShowsCodeAndDescription) {
  // SQLITE_IOERR_READ is extended code 266; with no message, display falls back to the code number
  // and the engine's description of it.
  const auto e = DbError::engine(SQLITE_IOERR_READ, std::nullopt);
  EXPECT_EQ(e.display(), "Error code 266: disk I/O error");
}

TEST(DbErrorText, RejectedStatementShowsSqlAndOffset) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute("CREATE TABLE t(a)"));
  auto s = db.prepare("SELECT a, nope FROM t");
  ASSERT_FALSE(s);
  // The offset is the byte position of "nope" in the SQL: "SELECT a, " is 10 bytes long.
  EXPECT_EQ(s.error().display(), "no such column: nope in SELECT a, nope FROM t at offset 10");
}

TEST(DbErrorText, CannotOpenNamesThePath) {
  zelvo::testing::TempDir dir;
  // The parent directory "missing" does not exist and the open is read-only, so the file cannot be
  // opened or created.
  const auto file = (dir / "missing" / "x.sqlite3").string();
  auto conn = Connection::open(file, SQLITE_OPEN_READONLY);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().display(), "unable to open database file: " + file);
  EXPECT_EQ(conn.error().primary_code(), SQLITE_CANTOPEN);
}

TEST(DbErrorText, PathThatIsNotUnicodeIsRefused) {
  // The 0xff byte makes the path invalid UTF-8, so it is refused, and the message shows that byte
  // replaced by EF BF BD.
  auto conn = Connection::open("/tmp/bad\xff.sqlite3", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().display(), "Invalid path: /tmp/bad\xEF\xBF\xBD.sqlite3");
}

// One row holding every storage class, read with every reader.
class ReadingRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Column bad holds the bytes 61 ff 62 cast to TEXT: its storage class is Text, but it is not
    // valid UTF-8, failing at byte index 1.
    ASSERT_TRUE(db_.execute_batch(
        "CREATE TABLE v(n, i, r, t, b, bad);"
        "INSERT INTO v VALUES(NULL, 42, 2.5, 'héllo', x'00ff', CAST(x'61ff62' AS TEXT));"));
    auto s = db_.prepare("SELECT n, i, r, t, b, bad FROM v");
    ASSERT_TRUE(s);
    stmt_.emplace(std::move(*s));
    // value_or(false) fails the assertion both on a step error and on no row; the readers need the
    // statement positioned on the row.
    ASSERT_TRUE(stmt_->step().value_or(false));
  }
  // Members are initialized before SetUp runs, so db_ already exists when SetUp creates the table.
  Connection db_ = memory_db();
  // Held in an optional so it can be filled in SetUp once prepare succeeds.
  std::optional<Statement> stmt_;
};

// Renders a Result as one comparable string: errors as "error: " plus display text, and numbers
// via std::to_string (2.5 becomes "2.500000"). Text is shown in single quotes and empty optionals
// as "absent".
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return "error: " + r.error().display();
  if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
    return std::to_string(*r);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "'" + *r + "'";
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    return *r ? std::to_string(**r) : "absent";
  } else {
    // Any other T is handled as an optional of text.
    return *r ? "'" + **r + "'" : "absent";
  }
}

TEST_F(ReadingRules, EachReaderAcceptsOnlyItsStorageClasses) {
  const Statement& s = *stmt_;
  struct Case {
    int column;
    std::string i64, text, opt_text, opt_double, plain_double;
  };
  const std::string null_col = "error: Invalid column type Null at index: 0, name: n";
  const std::string int_col = "error: Invalid column type Integer at index: 1, name: i";
  const std::string real_col = "error: Invalid column type Real at index: 2, name: r";
  const std::string text_col = "error: Invalid column type Text at index: 3, name: t";
  const std::string blob_col = "error: Invalid column type Blob at index: 4, name: b";
  // read_i64 accepts only Integer and read_text only Text. read_opt_text accepts Null or Text,
  // read_opt_double Null, Integer or Real, and read_double Integer or Real, widening 42 to 42.0.
  // No reader accepts Blob.
  const Case cases[] = {
      {0, null_col, null_col, "absent", "absent", null_col},
      {1, "42", int_col, int_col, "42.000000", "42.000000"},
      {2, real_col, real_col, real_col, "2.500000", "2.500000"},
      {3, text_col, "'héllo'", "'héllo'", text_col, text_col},
      {4, blob_col, blob_col, blob_col, blob_col, blob_col},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(outcome(s.read_i64(c.column)), c.i64);
    EXPECT_EQ(outcome(s.read_text(c.column)), c.text);
    EXPECT_EQ(outcome(s.read_opt_text(c.column)), c.opt_text);
    EXPECT_EQ(outcome(s.read_opt_double(c.column)), c.opt_double);
    EXPECT_EQ(outcome(s.read_double(c.column)), c.plain_double);
  }
}

TEST_F(ReadingRules, TextThatIsNotUtf8IsAConversionError) {
  // A Text value that fails UTF-8 validation gives a conversion error carrying the validator's
  // message, with the byte index inside the value.
  const std::string expected =
      "error: Conversion error from type Text at index: 5, invalid utf-8 sequence of 1 bytes from "
      "index 1";
  EXPECT_EQ(outcome(stmt_->read_text(5)), expected);
  EXPECT_EQ(outcome(stmt_->read_opt_text(5)), expected);
}

TEST_F(ReadingRules, ReadIntoGoesInColumnOrderAndStopsAtTheFirstBrokenRule) {
  // Starts non-empty so the test can see it overwritten with nullopt by the Null column.
  std::optional<double> n = 1.0;
  std::int64_t i = 0;
  std::string r = "untouched";
  std::string t = "untouched";
  // read_into fills the targets from consecutive columns, starting at the given index: n from 0, i
  // from 1, r from 2, t from 3. Column 2 is Real but r is a string, so reading stops there: n and
  // i keep what was written, and r and t are untouched.
  auto read = stmt_->read_into(0, n, i, r, t);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "Invalid column type Real at index: 2, name: r");
  EXPECT_EQ(n, std::nullopt);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(r, "untouched");
  EXPECT_EQ(t, "untouched");

  double d = 0;
  std::string_view view;
  // Starts as "x" to show that an optional target is reset on a Null column.
  std::optional<std::string_view> absent = "x";
  ASSERT_TRUE(stmt_->read_into(2, d, view));
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(view, "héllo");
  ASSERT_TRUE(stmt_->read_into(0, absent));
  EXPECT_EQ(absent, std::nullopt);
  // read with optional<string> fails on column 5 exactly as read_text does.
  EXPECT_EQ(outcome(stmt_->read<std::optional<std::string>>(5)), outcome(stmt_->read_text(5)));
}

// A table whose rows read as integers up to the one that does not.
class RowCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Row 3 holds the text 'x', so reading a as an integer over all rows in key order fails on the
    // third row.
    ASSERT_TRUE(
        db_.execute_batch("CREATE TABLE t(k INTEGER PRIMARY KEY, a);"
                          "INSERT INTO t VALUES(1, 10), (2, 20), (3, 'x'), (4, 40);"));
  }
  // Row mapper shared by collect_rows, query_rows and query_row; it reads column 0 as an integer.
  static Result<std::int64_t> read_a(const Statement& s) { return s.read_i64(0); }
  Connection db_ = memory_db();
};

TEST_F(RowCollection, CollectsEveryRowInStepOrder) {
  // Leaving out k = 3 leaves only integer rows, stepped as 40, 20, 10.
  auto stmt = db_.prepare("SELECT a FROM t WHERE k <> 3 ORDER BY k DESC");
  ASSERT_TRUE(stmt);
  auto rows = collect_rows(*stmt, read_a);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::int64_t>{40, 20, 10}));
  // Done means done: a second collection of the finished statement starts it again.
  stmt->reset();
  EXPECT_EQ(collect_rows(*stmt, read_a).value_or(std::vector<std::int64_t>{}).size(), 3u);

  // No row has k > 9, so the result is success with an empty vector; query_row on no rows is an
  // error instead.
  auto none = db_.query_rows("SELECT a FROM t WHERE k > ?1", {std::int64_t{9}}, read_a);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto bound = db_.query_rows("SELECT a FROM t WHERE k < ?1 ORDER BY k", {std::int64_t{3}}, read_a);
  EXPECT_EQ(bound.value_or(std::vector<std::int64_t>{}), (std::vector<std::int64_t>{10, 20}));
}

TEST_F(RowCollection, TheFirstFailingRowOrStepIsTheError) {
  // The mapper fails on row 3's text, and that error replaces the whole result.
  auto mapped = db_.query_rows("SELECT a FROM t ORDER BY k", {}, read_a);
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().display(), "Invalid column type Text at index: 0, name: a");

  // The engine fails the step of the third row, after two good ones.
  ASSERT_TRUE(db_.execute("UPDATE t SET a = -9223372036854775807 - 1 WHERE k = 3"));
  // abs of the smallest 64-bit integer cannot be represented, so the engine fails the step itself
  // and its message becomes the error.
  auto stepped = db_.query_rows("SELECT abs(a) FROM t ORDER BY k", {}, read_a);
  ASSERT_FALSE(stepped);
  EXPECT_EQ(stepped.error().display(), "integer overflow");

  // The SQL uses ?1 but the list is empty, so the parameter count check fails.
  auto unbound = db_.query_rows("SELECT a FROM t WHERE k = ?1", {}, read_a);
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().kind(), ErrorKind::InvalidParameterCount);
}

TEST_F(RowCollection, APreparedQueryRowRunsAgainWithNewParameters) {
  // One prepared statement serves four keys; reset before each query_row makes it run from the
  // start with the new binding.
  auto stmt = db_.prepare("SELECT a FROM t WHERE k = ?1");
  ASSERT_TRUE(stmt);
  // Key 9 matches no row and key 3 hits the text row; key 4 still succeeds after those failures.
  const std::pair<std::int64_t, std::string> cases[] = {
      {2, "20"},
      {9, "error: Query returned no rows"},
      {3, "error: Invalid column type Text at index: 0, name: a"},
      {4, "40"},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key);
    stmt->reset();
    EXPECT_EQ(outcome(stmt->query_row({key}, read_a)), expected);
  }
}

TEST(Statements, ExecuteTakesExactlyTheGivenParameters) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute("CREATE TABLE t(a, b)"));
  // One value for two placeholders is rejected, and so are three.
  auto few = db.execute("INSERT INTO t VALUES(?1, ?2)", {std::int64_t{1}});
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().kind(), ErrorKind::InvalidParameterCount);
  auto many = db.execute("INSERT INTO t VALUES(?1, ?2)", {1.0, 2.0, 3.0});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().kind(), ErrorKind::InvalidParameterCount);
  // Numbered parameters bind by number, whatever their order in the text.
  auto ok =
      db.execute("INSERT INTO t(b, a) VALUES(?2, ?1)", {std::string_view("first"), std::nullopt});
  ASSERT_TRUE(ok);
  // The success value is the number of changed rows.
  EXPECT_EQ(*ok, 1);
  // std::nullopt binds NULL to ?2, which goes into column b, so b reads back as absent; each
  // reader's error is passed on as soon as it occurs.
  auto row = db.query_row("SELECT a, b FROM t", {}, [](const Statement& s) -> Result<std::string> {
    auto a = s.read_text(0);
    if (!a) return std::unexpected(a.error());
    auto b = s.read_opt_text(1);
    if (!b) return std::unexpected(b.error());
    return *a + (*b ? "+b" : "+null");
  });
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, "first+null");
}

TEST(Statements, QueryRowWithoutRows) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute("CREATE TABLE t(a)"));
  // A query_row that finds no matching row is an error, not an empty result.
  auto r = db.query_row("SELECT a FROM t WHERE a = ?1", {std::int64_t{7}},
                        [](const Statement& s) { return s.read_i64(0); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Query returned no rows");
}

TEST(Statements, BatchStopsAtTheFirstFailureAndKeepsWhatRan) {
  auto db = memory_db();
  // Statements run in order: CREATE TABLE a runs and stays, the insert fails, and CREATE TABLE b
  // never runs.
  auto r = db.execute_batch("CREATE TABLE a(x); INSERT INTO nope VALUES(1); CREATE TABLE b(x);");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "no such table: nope");
  // group_concat over sqlite_master lists every table name, so "a" alone shows b was never
  // created.
  auto tables = db.query_row("SELECT group_concat(name) FROM sqlite_master", {},
                             [](const Statement& s) { return s.read_text(0); });
  EXPECT_EQ(tables.value_or("?"), "a");
}

// How many statements the connection holds open.
int open_statements(const Connection& db) {
  // sqlite3_next_stmt starts from nullptr and returns nullptr after the last statement the
  // connection holds.
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(db.handle(), s)) {
    ++n;
  }
  return n;
}

TEST(Statements, AReusedStatementIsPreparedOnceWhenFirstRun) {
  auto db = memory_db();
  ReusedStatement insert(db, "INSERT INTO t VALUES(?1)");
  // Constructing the ReusedStatement does not prepare it, so nothing is open yet.
  EXPECT_EQ(open_statements(db), 0);
  // Not prepared until it runs, so the missing table is met then, and met again next time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto early = insert.execute({std::int64_t{1}});
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().display(), "no such table: t");
  }
  ASSERT_TRUE(db.execute("CREATE TABLE t(a UNIQUE)"));
  // Each insert reports one changed row.
  for (std::int64_t v : {1, 2, 3}) EXPECT_EQ(insert.execute({v}).value_or(-1), 1);
  // Three runs left only one statement open, so it was prepared once and reused.
  EXPECT_EQ(open_statements(db), 1);
  auto duplicate = insert.execute({std::int64_t{2}});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().display(), "UNIQUE constraint failed: t.a");
  // A failed run leaves it usable for the next row.
  EXPECT_EQ(insert.execute({std::int64_t{4}}).value_or(-1), 1);
  // An empty parameter list is rejected for the single placeholder.
  EXPECT_EQ(insert.execute({}).error().kind(), ErrorKind::InvalidParameterCount);
  // finalize closes the statement, so the open count drops back to zero.
  insert.finalize();
  EXPECT_EQ(open_statements(db), 0);
  auto n =
      db.query_row("SELECT count(*) FROM t", {}, [](const Statement& s) { return s.read_i64(0); });
  // Values 1, 2, 3 and 4 were stored; the duplicate 2 was rejected.
  EXPECT_EQ(n.value_or(-1), 4);
}

TEST(Transactions, CommitKeepsAndDropRollsBack) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute("CREATE TABLE t(a)"));
  {
    // Statements run through db itself while tx is alive are part of the transaction.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES(1)"));
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES(2)"));
  }  // abandoned
  // The second transaction was destroyed without commit, so its insert of 2 was undone and only
  // row 1 remains.
  auto n =
      db.query_row("SELECT count(*) FROM t", {}, [](const Statement& s) { return s.read_i64(0); });
  EXPECT_EQ(n.value_or(-1), 1);
  // Autocommit is back on, so the dropped transaction left nothing open.
  EXPECT_EQ(sqlite3_get_autocommit(db.handle()), 1);
}

}  // namespace
