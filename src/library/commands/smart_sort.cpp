#include "library/commands/smart_sort.hpp"

#include <optional>
#include <vector>

#include "base/expected.hpp"
#include "base/json_writer.hpp"
#include "library/commands/commands.hpp"
#include "library/commands/error_text.hpp"
#include "library/library_db.hpp"
#include "library/timestamp.hpp"

namespace zelvo::library {
namespace {

constexpr const char* kPreviewQuery =
    "SELECT id,name,bpm,energy,drive,brightness,bass,analysis_confidence,genre,subgenre "
    "FROM tracks WHERE bpm IS NOT NULL AND energy IS NOT NULL AND analysis_confidence IS NOT "
    "NULL AND genre IN ('TECHNO', 'HOUSE') ORDER BY lower(name)";

constexpr const char* kSortInputQuery =
    "SELECT genre,subgenre,bpm,energy,drive,brightness,bass,analysis_confidence FROM tracks "
    "WHERE id=?1 AND bpm IS NOT NULL AND energy IS NOT NULL AND analysis_confidence IS NOT NULL "
    "AND genre IN ('TECHNO', 'HOUSE')";

constexpr const char* kSortUpdate =
    "UPDATE tracks SET sort_category=?1, sort_version=?2, sort_status=?3, sort_confidence=?4, "
    "sorted_at=?5 WHERE id=?6";

struct PreviewItem {
  std::int64_t track_id = 0;
  std::string name;
  SortDecision decision;
};

db::Result<PreviewItem> map_preview_row(const db::Statement& s) {
  PreviewItem item;
  SortInputRow row;
  auto read =
      s.read_into(0, item.track_id, item.name, row.bpm, row.energy, row.drive, row.brightness,
                  row.bass, row.analysis_confidence, row.genre, row.subgenre);
  return base::transform(read, [&] {
    item.decision = decide_set_phase(row);
    return std::move(item);
  });
}

db::Result<SortInputRow> map_sort_input_row(const db::Statement& s) {
  SortInputRow row;
  auto read = s.read_into(0, row.genre, row.subgenre, row.bpm, row.energy, row.drive,
                          row.brightness, row.bass, row.analysis_confidence);
  return base::transform(read, [&] { return std::move(row); });
}

std::string preview_json(const std::vector<PreviewItem>& items) {
  base::JsonWriter w;
  w.begin_array();
  for (const PreviewItem& item : items) {
    w.begin_object();
    w.key("track_id").integer(item.track_id);
    w.key("name").string(item.name);
    w.key("category").string(item.decision.category);
    w.key("status").string(item.decision.status);
    w.key("confidence").number(item.decision.confidence);
    w.key("reason").string(item.decision.reason);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// The sort of every listed id inside one transaction: ids that cannot be read are skipped, a
// failed update abandons the whole apply. The read and the update are each prepared once and
// run again for every id: preparing them per id was most of the apply's time. The transaction
// reads before it writes, so it takes the write lock first and waits for another writer like
// every other writer does.
std::expected<std::int64_t, std::string> apply_in_transaction(
    db::Connection& conn, const std::vector<std::int64_t>& track_ids) {
  auto tx = db::Transaction::begin_immediate(conn);
  if (!tx) return std::unexpected(db_error_text(tx.error()));
  const std::string sorted_at = now_timestamp();  // one time for every row of this apply
  // A read that cannot be prepared skips every id, as it would for each one on its own.
  std::optional<db::Statement> read;
  if (auto prepared = conn.prepare(kSortInputQuery)) read = std::move(*prepared);
  db::ReusedStatement update(conn, kSortUpdate);
  std::int64_t count = 0;
  for (const std::int64_t id : track_ids) {
    if (!read) break;
    auto row = read_sort_input_row(*read, id);
    if (!row) continue;  // missing, not analysed, another genre or unreadable: not sorted
    const SortDecision d = decide_set_phase(*row);
    auto updated =
        update.execute({std::string_view(d.category), std::string_view(kSortVersion),
                        std::string_view(d.status), d.confidence, std::string_view(sorted_at), id});
    // Dropping `tx` rolls back every row this apply has written so far.
    if (!updated) return std::unexpected(db_error_text(updated.error()));
    ++count;
  }
  read.reset();  // both finalized before the commit
  update.finalize();
  if (auto c = tx->commit(); !c) return std::unexpected(db_error_text(c.error()));
  return count;
}

}  // namespace

db::Result<SortInputRow> read_sort_input_row(db::Statement& stmt, std::int64_t track_id) {
  stmt.reset();
  auto row = stmt.query_row({track_id}, map_sort_input_row);
  stmt.reset();  // the statement holds no read open between ids
  return row;
}

db::Result<SortInputRow> query_sort_input_row(db::Connection& conn, std::int64_t track_id) {
  return base::and_then(conn.prepare(kSortInputQuery),
                        [&](db::Statement&& stmt) { return read_sort_input_row(stmt, track_id); });
}

SortDecision decide_set_phase(const SortInputRow& row) {
  if (row.genre == "HOUSE") {
    return decide_house_category(row.bpm, row.energy, row.drive, row.brightness, row.bass,
                                 row.analysis_confidence);
  }
  return decide_techno_category(row.bpm, row.energy, row.drive, row.brightness,
                                row.analysis_confidence);
}

CommandResult smart_sort_preview(const AppHandle& app) {
  auto items = base::and_then(open_library_db(app), [](db::Connection&& conn) {
    return base::transform_error(conn.query_rows(kPreviewQuery, {}, map_preview_row),
                                 db_error_text);
  });  // statement finalised and connection closed before the answer
  return base::transform(items, preview_json);
}

CommandResult apply_smart_sort(const AppHandle& app, const std::vector<std::int64_t>& track_ids) {
  auto count = base::and_then(open_library_db(app), [&](db::Connection&& conn) {
    use_large_page_cache(conn);  // the ids come in name order, their rows from everywhere
    return apply_in_transaction(conn, track_ids);
  });  // closed before the answer
  return base::transform(count, [](std::int64_t n) {
    base::JsonWriter w;
    w.integer(n);
    return w.take();
  });
}

}  // namespace zelvo::library
