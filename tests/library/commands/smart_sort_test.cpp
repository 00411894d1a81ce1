/*
 * Runs the smart sort commands end to end through invoke on a SortLibrary, a temporary library
 * filled by raw SQL. smart_sort_preview answers a JSON array of decisions for eligible tracks in
 * name order and writes nothing; one unreadable eligible row fails the whole answer.
 * apply_smart_sort takes trackIds and, in one transaction, writes category, status, confidence,
 * version and a shared timestamp for each eligible id, skips the rest and answers the count as
 * text. When any statement or the COMMIT fails, it rolls everything back. The last test calls
 * query_sort_input_row directly.
 */
#include "library/commands/smart_sort.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "library/commands/commands.hpp"
#include "sort_support.hpp"

using namespace zelvo;
using namespace zelvo::testing;
using nlohmann::json;

namespace {

// The reason the techno rules give for kCloser's measures (128, 60, 60, 40); several tests expect
// it as the CLOSER text.
const char* const kCloserReason =
    "BPM 128 + Energy 60 + Drive 60 + Brightness 40 -> kontrollierter, dunkler Ausklang";

TEST(SmartSortPreview, EmptyLibraryGivesEmptyArray) {
  SortLibrary lib;
  EXPECT_EQ(invoke(lib.app(), "smart_sort_preview"), "[]");
  // A track with no genre and no measures is not eligible, so the answer stays an empty array
  // rather than an error.
  lib.add("unanalysed", std::nullopt, {});
  EXPECT_EQ(invoke(lib.app(), "smart_sort_preview"), "[]");
}

TEST(SmartSortPreview, ListsOnlyAnalysedTechnoAndHouseInNameOrder) {
  SortLibrary lib;
  // The genre must be exactly TECHNO or HOUSE: lower case, a trailing blank, another genre or none
  // are all left out. A NULL tempo, energy or analysis confidence drops the row too.
  const auto techno = lib.add("Techno a", "TECHNO", kCloser);
  const auto house = lib.add("house b", "HOUSE", {62, 60, 50, 40, 50, 1.0});
  lib.add("lower case genre", "techno", kCloser);
  lib.add("blank after genre", "TECHNO ", kCloser);
  lib.add("other genre", "TRANCE", kCloser);
  lib.add("no genre", std::nullopt, kCloser);
  lib.add("no tempo", "TECHNO", {std::nullopt, 60, 60, 40, 50, 0.8});
  lib.add("no energy", "TECHNO", {128, std::nullopt, 60, 40, 50, 0.8});
  lib.add("no confidence", "HOUSE", {128, 60, 60, 40, 50, std::nullopt});
  const auto zebra = lib.add("Zebra", "TECHNO", kCloser);
  const auto accented = lib.add("\xC3\x89mile", "TECHNO", kCloser);  // "Émile" sorts after Z

  auto preview = invoke(lib.app(), "smart_sort_preview");
  ASSERT_TRUE(preview) << preview.error();
  // ordered_json keeps the keys in the order the command wrote them. The dump comparison below
  // relies on that order.
  const auto items = nlohmann::ordered_json::parse(*preview);
  ASSERT_EQ(items.size(), 4u) << *preview;
  std::vector<std::int64_t> ids;
  for (const auto& item : items) ids.push_back(item["track_id"].get<std::int64_t>());
  // The order is not plain byte order. "house b" precedes "Techno a" although 'T' is the lower
  // byte, while the É name, whose first byte is above every ASCII letter, comes after Zebra.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{house, techno, zebra, accented}));

  // Keys in order, confidence as the fraction; the House tempo is printed doubled.
  EXPECT_EQ(items[1].dump(),
            "{\"track_id\":" + std::to_string(techno) +
                ",\"name\":\"Techno a\",\"category\":\"CLOSER\",\"status\":\"SUGGESTED\","
                "\"confidence\":0.842,\"reason\":\"" +
                kCloserReason + "\"}");
  // The House row at 62 bpm is reported as 124 and decided as WARM-UP, matching the house warm-up
  // row of the set-phase table.
  EXPECT_EQ(items[0]["reason"], "BPM 124 + Energy 60 + Drive 50 -> controlled House warm-up");
  EXPECT_EQ(items[0]["category"], "WARM-UP");
  // The preview writes nothing.
  EXPECT_EQ(lib.cell(techno, "sort_category"), "NULL");
}

TEST(SmartSortPreview, IntegerMeasuresAreReadAsDoubles) {
  SortLibrary lib;
  const auto id = lib.add("ints", "TECHNO", {});
  // The measures are set as integer literals in SQL; the preview must still read them as doubles
  // and decide CLOSER.
  lib.exec(
      "UPDATE tracks SET bpm=128, energy=60, drive=60, brightness=40, bass=50, "
      "analysis_confidence=1 WHERE id=" +
      std::to_string(id));
  auto preview = invoke(lib.app(), "smart_sort_preview");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(json::parse(*preview)[0]["category"], "CLOSER");
}

TEST(SmartSortPreview, OneUnreadableRowFailsTheWholePreview) {
  struct {
    const char* update;
    const char* text;
  } const cases[] = {
      {"bass=NULL", "Invalid column type Null at index: 6, name: bass"},
      {"drive=NULL", "Invalid column type Null at index: 4, name: drive"},
      {"brightness='bright'", "Invalid column type Text at index: 5, name: brightness"},
      {"subgenre=x'00'", "Invalid column type Blob at index: 9, name: subgenre"},
  };
  // Each case gets a fresh library with one good TECHNO row and one HOUSE row broken by the
  // update, so only that row can cause the failure. Its name sorts last, so the good row is read
  // first and still no partial array is answered. The error gives the type found, the column index
  // and the column name.
  for (const auto& c : cases) {
    SortLibrary lib;
    lib.add("fine", "TECHNO", kCloser);
    const auto bad = lib.add("zz bad", "HOUSE", kCloser);
    lib.exec(std::string("UPDATE tracks SET ") + c.update + " WHERE id=" + std::to_string(bad));
    auto preview = invoke(lib.app(), "smart_sort_preview");
    ASSERT_FALSE(preview) << c.update << ": " << *preview;
    EXPECT_EQ(preview.error(), c.text);
  }
}

TEST(ApplySmartSort, WritesTheDecisionWithOneSharedTimestamp) {
  SortLibrary lib;
  const auto a = lib.add("a", "TECHNO", kCloser);
  const auto b = lib.add("b", "HOUSE", {128, 90, 50, 45, 77, 1.0});  // CLOSER, 0.874
  const auto untouched = lib.add("c", "TECHNO", kCloser);

  // The answer is the number of tracks written, as text; c is left out of trackIds.
  EXPECT_EQ(invoke(lib.app(), "apply_smart_sort", {{"trackIds", {a, b}}}), "2");

  EXPECT_EQ(lib.cell(a, "sort_category"), "'CLOSER'");
  EXPECT_EQ(lib.cell(a, "sort_version"), "'0.5.3-smartsort-v1'");
  EXPECT_EQ(lib.cell(a, "sort_status"), "'SUGGESTED'");
  // Exact equality: the stored confidence is the very double 0.3 * 0.8 + 0.7 * 0.86, which is
  // 0.842 for kCloser.
  EXPECT_EQ(lib.real(a, "sort_confidence"), 0.3 * 0.8 + 0.7 * 0.86);
  EXPECT_EQ(lib.cell(b, "sort_category"), "'CLOSER'");
  EXPECT_DOUBLE_EQ(*lib.real(b, "sort_confidence"), 0.874);
  // typeof shows the confidence went in as a REAL value, not as text.
  EXPECT_EQ(lib.cell(b, "typeof(sort_confidence)"), "'real'");

  // cell wraps text in single quotes through quote(), so the pattern includes them. The time is
  // UTC with a +00:00 offset and an optional millisecond, microsecond or nanosecond fraction.
  const std::string when = lib.cell(a, "sorted_at");
  // Both rows carry the same timestamp text, so it is taken once per apply rather than per row.
  EXPECT_EQ(lib.cell(b, "sorted_at"), when);
  EXPECT_TRUE(std::regex_match(
      when, std::regex(R"('\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00')")))
      << when;

  for (const char* col :
       {"sort_category", "sort_version", "sort_status", "sort_confidence", "sorted_at"}) {
    EXPECT_EQ(lib.cell(untouched, col), "NULL") << col;
  }
}

TEST(ApplySmartSort, SkipsUnreadableAndIneligibleIdsAndCountsDuplicates) {
  SortLibrary lib;
  const auto good = lib.add("good", "TECHNO", kCloser);
  const auto null_bass = lib.add("null bass", "TECHNO", {128, 60, 60, 40, std::nullopt, 0.8});
  const auto no_tempo = lib.add("no tempo", "TECHNO", {std::nullopt, 60, 60, 40, 50, 0.8});
  const auto trance = lib.add("trance", "TRANCE", kCloser);
  const auto text_drive = lib.add("text drive", "HOUSE", kCloser);
  lib.exec("UPDATE tracks SET drive='x' WHERE id=" + std::to_string(text_drive));

  // The preview refuses the NULL bass outright; apply skips that track and sorts the rest.
  EXPECT_FALSE(invoke(lib.app(), "smart_sort_preview"));
  // Of these ids only good is eligible and readable. The null-bass and text-drive rows are
  // unreadable, 999 does not exist, and the no-tempo and trance rows are ineligible. good appears
  // twice and the answer is 2, so a repeated id counts each time it is written.
  auto applied = invoke(lib.app(), "apply_smart_sort",
                        {{"trackIds", {null_bass, good, 999, no_tempo, trance, text_drive, good}}});
  EXPECT_EQ(applied, "2");
  EXPECT_EQ(lib.cell(good, "sort_category"), "'CLOSER'");
  // Skipped ids keep NULL in both the category and the timestamp.
  for (auto id : {null_bass, no_tempo, trance, text_drive}) {
    EXPECT_EQ(lib.cell(id, "sort_category"), "NULL") << id;
    EXPECT_EQ(lib.cell(id, "sorted_at"), "NULL") << id;
  }
}

TEST(ApplySmartSort, EmptyListAnswersZero) {
  SortLibrary lib;
  lib.add("good", "TECHNO", kCloser);
  // An empty list is valid, writes nothing and answers 0 rather than an error.
  EXPECT_EQ(invoke(lib.app(), "apply_smart_sort", {{"trackIds", json::array()}}), "0");
}

TEST(ApplySmartSort, OverwritesAnEarlierSort) {
  SortLibrary lib;
  const auto id = lib.add("a", "TECHNO", kCloser);
  // The UPDATE has no WHERE, so it sets an earlier sort on every row, which here is only the one
  // track.
  lib.exec(
      "UPDATE tracks SET sort_category='PEAK TIME', sort_status='REVIEW', sort_version='old',"
      " sort_confidence=0.1, sorted_at='then'");
  EXPECT_EQ(invoke(lib.app(), "apply_smart_sort", {{"trackIds", {id}}}), "1");
  EXPECT_EQ(lib.cell(id, "sort_category"), "'CLOSER'");
  EXPECT_EQ(lib.cell(id, "sort_version"), "'0.5.3-smartsort-v1'");
  EXPECT_NE(lib.cell(id, "sorted_at"), "'then'");
}

TEST(ApplySmartSort, FailedUpdateRollsBackEveryRowOfTheApply) {
  SortLibrary lib;
  const auto first = lib.add("first", "TECHNO", kCloser);
  const auto second = lib.add("second", "TECHNO", kCloser);
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the
  // first row stays written unless the command rolls back itself.
  lib.exec("CREATE TRIGGER refuse_sort BEFORE UPDATE OF sort_category ON tracks WHEN NEW.id = " +
           std::to_string(second) + " BEGIN SELECT RAISE(ABORT, 'sort refused'); END;");
  auto applied = invoke(lib.app(), "apply_smart_sort", {{"trackIds", {first, second}}});
  ASSERT_FALSE(applied) << *applied;
  // The failure text is the trigger's RAISE message as it stands.
  EXPECT_EQ(applied.error(), "sort refused");
  // The first track's update ran before the trigger fired on the second. NULL here shows that the
  // command rolled the whole apply back.
  EXPECT_EQ(lib.cell(first, "sort_category"), "NULL");
  EXPECT_EQ(lib.cell(first, "sorted_at"), "NULL");
  // No transaction was left behind: another writer goes straight through.
  lib.exec("UPDATE tracks SET name='renamed' WHERE id=" + std::to_string(first));
}

TEST(ApplySmartSort, FailedCommitRollsBackAndAnswersItsText) {
  SortLibrary lib;
  const auto id = lib.add("a", "TECHNO", kCloser);
  // A deferred foreign key is checked only at COMMIT, and a COMMIT that fails on it leaves the
  // transaction open: the command must roll it back itself.
  lib.exec(
      "CREATE TABLE sort_parent(id INTEGER PRIMARY KEY);"
      "CREATE TABLE sort_log(parent INTEGER REFERENCES sort_parent(id) DEFERRABLE INITIALLY "
      "DEFERRED);"
      "CREATE TRIGGER log_sort AFTER UPDATE OF sort_category ON tracks "
      "BEGIN INSERT INTO sort_log VALUES(NEW.id); END;");
  auto applied = invoke(lib.app(), "apply_smart_sort", {{"trackIds", {id}}});
  ASSERT_FALSE(applied) << *applied;
  EXPECT_EQ(applied.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(lib.cell(id, "sort_category"), "NULL");
  EXPECT_EQ(lib.cell(id, "sorted_at"), "NULL");
  // cell places its argument inside quote(...) on the track's row, so this subquery counts
  // sort_log rows. The trigger's insert was rolled back along with the update.
  EXPECT_EQ(lib.cell(id, "(SELECT count(*) FROM sort_log)"), "0");
  // No lock was left behind.
  sqlite3_busy_timeout(lib.db().handle(), 0);
  // With the busy timeout set to 0 just above, a lock still held by the failed apply would make
  // this update fail at once instead of waiting.
  lib.exec("UPDATE tracks SET name='renamed' WHERE id=" + std::to_string(id));
  // Restores the library's usual busy timeout.
  sqlite3_busy_timeout(lib.db().handle(), db::kBusyTimeoutMs);
}

TEST(ApplySmartSort, WaitsForAnotherWriterWithinTheBusyTimeout) {
  SortLibrary lib;
  const auto id = lib.add("a", "TECHNO", kCloser);
  const auto other = lib.add("b", "DISCO", {62, 60, 50, 40, 50, 1.0});
  // Another connection writes and keeps its transaction for a second, as a batch analysis does
  // between its statements. Apply reads before it writes; it must wait for the lock like every
  // other writer instead of answering "database is locked" at once.
  lib.exec("BEGIN IMMEDIATE; UPDATE tracks SET track_key='8A' WHERE id=" + std::to_string(id));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // In the same transaction the DISCO track becomes HOUSE; the commit after one second releases
    // the lock.
    lib.exec("UPDATE tracks SET genre='HOUSE' WHERE id=" + std::to_string(other) + "; COMMIT");
  });
  const auto start = std::chrono::steady_clock::now();
  auto applied = invoke(lib.app(), "apply_smart_sort", {{"trackIds", {id, other}}});
  const auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, "2");
  // 900 ms rather than a full second leaves room for timer slack between the thread's sleep and
  // the measured start.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  // Both writes stay, and apply read the rows as the other writer left them: the second track
  // became eligible by that writer's commit.
  EXPECT_EQ(lib.cell(id, "track_key"), "'8A'");
  EXPECT_EQ(lib.cell(id, "sort_category"), "'CLOSER'");
  // The second track is eligible only through the committed genre change, and its 62 bpm House
  // measures decide WARM-UP.
  EXPECT_EQ(lib.cell(other, "sort_category"), "'WARM-UP'");
}

TEST(ApplySmartSort, ArgumentErrorOpensNoLibrary) {
  TempDir dir;
  // The data folder does not exist yet. Its absence at the end shows that neither failed call
  // opened or created a library.
  const auto app = library::AppHandle::with_data_dir(dir / "data");
  auto missing = invoke(app, "apply_smart_sort");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `trackIds` for command `apply_smart_sort`: command apply_smart_sort "
            "missing required key trackIds");
  // A string among the ids makes the array invalid; only the prefix of this error is fixed.
  auto bad = invoke(app, "apply_smart_sort", {{"trackIds", {1, "2"}}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `trackIds` for command `apply_smart_sort`: "))
      << bad.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(QuerySortInputRow, ReadsTheEligibleRowOrAnswersNoRows) {
  SortLibrary lib;
  const auto id = lib.add("a", "HOUSE", {128, 60, 60, 40, 50, 0.8});
  const auto other = lib.add("b", "DISCO", kCloser);
  // Reads the single row the sort rules use. subgenre is SUB because SortLibrary::add writes that
  // for every row with a genre.
  auto row = library::query_sort_input_row(lib.db(), id);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->genre, "HOUSE");
  EXPECT_EQ(row->subgenre, "SUB");
  EXPECT_EQ(row->bass, 50.0);
  EXPECT_EQ(row->analysis_confidence, 0.8);
  // A DISCO track is not an eligible row, so the query answers no rows instead of returning it.
  auto missing = library::query_sort_input_row(lib.db(), other);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Query returned no rows");
}

}  // namespace
