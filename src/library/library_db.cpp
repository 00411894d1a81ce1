#include "library/library_db.hpp"

#include <array>
#include <chrono>
#include <system_error>
#include <thread>

namespace zelvo::library {
namespace {

constexpr const char* kSchemaBatch =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA foreign_keys=ON;"
    "CREATE TABLE IF NOT EXISTS tracks( id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
    " path TEXT NOT NULL UNIQUE, extension TEXT NOT NULL, imported_at TEXT NOT NULL,"
    " last_seen_at TEXT NOT NULL, duration_seconds REAL, bpm REAL, energy REAL, drive REAL,"
    " brightness REAL, bass REAL, dna_darkness REAL, dna_punch REAL, dna_groove REAL,"
    " dna_atmosphere REAL, analysis_confidence REAL, analysis_version TEXT, analysed_at TEXT,"
    " sort_category TEXT, sort_version TEXT, sort_status TEXT, sort_confidence REAL,"
    " sorted_at TEXT );"
    "CREATE TABLE IF NOT EXISTS imports( id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " source_path TEXT NOT NULL, scanned_at TEXT NOT NULL, found_count INTEGER NOT NULL,"
    " added_count INTEGER NOT NULL, existing_count INTEGER NOT NULL );";

// Every open runs all of them; on a current file each fails with a duplicate column.
constexpr std::array<const char*, 30> kMigrations = {
    "ALTER TABLE tracks ADD COLUMN duration_seconds REAL",
    "ALTER TABLE tracks ADD COLUMN bpm REAL",
    "ALTER TABLE tracks ADD COLUMN track_key TEXT",
    "ALTER TABLE tracks ADD COLUMN file_hash TEXT",
    "ALTER TABLE tracks ADD COLUMN genre TEXT",
    "ALTER TABLE tracks ADD COLUMN subgenre TEXT",
    "ALTER TABLE tracks ADD COLUMN bass REAL",
    "ALTER TABLE tracks ADD COLUMN energy REAL",
    "ALTER TABLE tracks ADD COLUMN analysis_confidence REAL",
    "ALTER TABLE tracks ADD COLUMN drive REAL",
    "ALTER TABLE tracks ADD COLUMN brightness REAL",
    "ALTER TABLE tracks ADD COLUMN analysis_version TEXT",
    "ALTER TABLE tracks ADD COLUMN analysed_at TEXT",
    "ALTER TABLE tracks ADD COLUMN sort_category TEXT",
    "ALTER TABLE tracks ADD COLUMN sort_version TEXT",
    "ALTER TABLE tracks ADD COLUMN sort_status TEXT",
    "ALTER TABLE tracks ADD COLUMN sort_confidence REAL",
    "ALTER TABLE tracks ADD COLUMN sorted_at TEXT",
    "ALTER TABLE tracks ADD COLUMN dna_darkness REAL",
    "ALTER TABLE tracks ADD COLUMN dna_punch REAL",
    "ALTER TABLE tracks ADD COLUMN dna_groove REAL",
    "ALTER TABLE tracks ADD COLUMN exported_at TEXT",
    "ALTER TABLE tracks ADD COLUMN export_destination TEXT",
    "ALTER TABLE tracks ADD COLUMN dna_atmosphere REAL",
    "ALTER TABLE tracks ADD COLUMN maest_techno REAL",
    "ALTER TABLE tracks ADD COLUMN maest_house REAL",
    "ALTER TABLE tracks ADD COLUMN maest_foreign REAL",
    "ALTER TABLE tracks ADD COLUMN maest_foreign_genre TEXT",
    "ALTER TABLE tracks ADD COLUMN maest_status TEXT",
    "ALTER TABLE tracks ADD COLUMN sonic_character TEXT",
};

constexpr const char* kIndexStatement =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_tracks_file_hash ON tracks(file_hash)"
    " WHERE file_hash IS NOT NULL";

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

using Clock = std::chrono::steady_clock;

// Runs `step` again while the engine reports the file busy, until `deadline`. Opens that meet
// while the file is new (one switching it to write-ahead logging, others creating the tables)
// get "database is locked" from the engine at once, without its busy handler; they must wait
// within the busy timeout like any other statement that meets a lock.
template <class Step>
auto retry_while_busy(Clock::time_point deadline, Step&& step) {
  for (;;) {
    auto r = step();
    if (r || r.error().primary_code() != SQLITE_BUSY || Clock::now() >= deadline) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::expected<db::Connection, std::string> open_library_db(const AppHandle& app) {
  auto dir = app.data_dir();
  if (!dir) return std::unexpected(dir.error());

  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec.message());

  const std::filesystem::path file = *dir / kLibraryFileName;
  auto conn = db::Connection::open(file.native(), kOpenFlags);
  if (!conn) return std::unexpected(conn.error().display());

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(db::kBusyTimeoutMs);
  if (auto r = retry_while_busy(deadline, [&] { return conn->execute_batch(kSchemaBatch); }); !r) {
    return std::unexpected(r.error().display());
  }
  for (const char* migration : kMigrations) {
    // A failure here means the column exists already (or cannot be added); either way the
    // open goes on, and the index statement or later statements report real trouble. A busy
    // file is waited for first: otherwise a new file could miss the column for good.
    (void)retry_while_busy(deadline, [&] { return conn->execute(migration); });
  }
  if (auto r = retry_while_busy(deadline, [&] { return conn->execute(kIndexStatement); }); !r) {
    return std::unexpected(r.error().display());
  }
  return std::move(*conn);
}

void use_large_page_cache(db::Connection& conn) {
  // Only a setting of this connection; should it fail, the work goes on with the default.
  (void)conn.execute_batch("PRAGMA cache_size=-65536");
}

}  // namespace zelvo::library
