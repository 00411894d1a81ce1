// The three exports: copy tracks into folder trees below a destination and take each copied
// track out of the library. A copy never replaces anything at its target and never leaves a
// partial file under a final name; a temporary that a killed export left is removed by the
// next export into its folder. The source files are only read.
#include "library/commands/exports.hpp"

#include <unicode/utf8.h>

#include <cmath>
#include <filesystem>
#include <tuple>
#include <unordered_set>

#include "base/expected.hpp"
#include "library/commands/commands.hpp"
#include "library/commands/error_text.hpp"
#include "library/file_ops.hpp"
#include "library/library_db.hpp"
#include "library/path_names.hpp"
#include "library/unicode_text.hpp"

namespace zelvo::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGenres[] = {"HOUSE", "TECHNO"};
constexpr std::string_view kSonicCharacters[] = {"ATMOSPHERIC", "DEEP & GROOVY", "DARK & HYPNOTIC",
                                                 "DRIVING & POWERFUL"};
constexpr std::string_view kSetPhases[] = {"BUILD", "CLOSER", "WARM-UP", "PEAK TIME"};
constexpr std::string_view kDimensionFolders[] = {"01 - ENERGY",     "02 - PUNCH",     "03 - BASS",
                                                  "04 - DARKNESS",   "05 - GROOVE",    "06 - DRIVE",
                                                  "07 - ATMOSPHERE", "08 - BRIGHTNESS"};

// Always the first level below the destination, whatever the track's genre.
constexpr const char* kTechnoFolder = "TECHNO";
constexpr const char* kSonicCollectionFolder = "SONIC COLLECTION";
constexpr std::string_view kSonicCollectionFolded = "sonic collection";
constexpr const char* kNoSetPhaseFolder = "NO SET PHASE";
constexpr std::string_view kOtherFolder = "OTHER";
constexpr const char* kInvalidFilenamePrefix = "Invalid filename: ";

constexpr const char* kExportRowQuery =
    "SELECT path, sort_category, genre, sonic_character FROM tracks WHERE id=?1";
constexpr const char* kSonicExportRowQuery =
    "SELECT path, sort_category, energy, dna_punch, bass, dna_darkness, dna_groove, drive, "
    "dna_atmosphere, brightness FROM tracks WHERE id=?1";
constexpr const char* kSortedRowsQuery =
    "SELECT path, sort_category, genre, sonic_character FROM tracks "
    "WHERE sort_category IS NOT NULL";
constexpr const char* kDeleteByPath = "DELETE FROM tracks WHERE path=?1";
constexpr const char* kDeleteById = "DELETE FROM tracks WHERE id=?1";

struct ExportCounts {
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
};

// What one export has done so far: its counts and the folders it has swept.
struct ExportRun {
  ExportCounts counts;
  std::unordered_set<std::string> swept_folders;
};

std::string counts_json(const ExportCounts& c) {
  return "[" + std::to_string(c.copied) + "," + std::to_string(c.skipped) + "]";
}

struct ExportRow {
  std::string path;
  std::optional<std::string> sort_category;
  std::optional<std::string> genre;
  std::optional<std::string> sonic_character;
};

struct SonicExportRow {
  std::string path;
  std::optional<std::string> sort_category;
  SonicMeasures measures;
};

db::Result<ExportRow> read_export_row(const db::Statement& s) {
  ExportRow row;
  return base::transform(
      s.read_into(0, row.path, row.sort_category, row.genre, row.sonic_character),
      [&] { return std::move(row); });
}

db::Result<ExportRow> query_export_row(db::Connection& conn, std::int64_t id) {
  return conn.query_row(kExportRowQuery, {id}, read_export_row);
}

db::Result<SonicExportRow> read_sonic_export_row(const db::Statement& s) {
  SonicExportRow row;
  const auto read = std::apply(
      [&](auto&... measure) { return s.read_into(0, row.path, row.sort_category, measure...); },
      row.measures);
  return base::transform(read, [&] { return std::move(row); });
}

db::Result<SonicExportRow> query_sonic_export_row(db::Connection& conn, std::int64_t id) {
  return conn.query_row(kSonicExportRowQuery, {id}, read_sonic_export_row);
}

template <std::size_t N>
bool is_one_of(const std::optional<std::string>& value, const std::string_view (&accepted)[N]) {
  if (!value) return false;
  for (std::string_view a : accepted) {
    if (*value == a) return true;
  }
  return false;
}

std::string join(const std::string& folder, std::string_view name) {
  return (fs::path(folder) / fs::path(name)).native();
}

// The phase folder of the smart sonic export; none for a set phase it does not know.
std::optional<std::string> sonic_phase_folder(const std::optional<std::string>& phase) {
  if (!phase || phase->empty() || *phase == kOtherFolder || *phase == kNoSetPhaseFolder) {
    return kNoSetPhaseFolder;
  }
  if (is_one_of(phase, kSetPhases)) return *phase;
  return std::nullopt;
}

// The destination itself when it is already named "sonic collection" (ASCII letters in any
// case), else a "SONIC COLLECTION" folder inside it.
std::string sonic_collection_root(const std::string& destination) {
  const auto name = path_file_name(destination);
  if (name && name->size() == kSonicCollectionFolded.size()) {
    bool same = true;
    for (std::size_t i = 0; i < name->size() && same; ++i) {
      char c = (*name)[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == kSonicCollectionFolded[i];
    }
    if (same) return destination;
  }
  return join(destination, kSonicCollectionFolder);
}

// An empty destination names no folder: the folders below it would be made relative to the
// process's working folder. Every export refuses it as creating that folder fails.
std::optional<std::string> refuse_empty_destination(const std::string& destination) {
  if (!destination.empty()) return std::nullopt;
  return io_error_text(std::make_error_code(std::errc::invalid_argument));
}

// Copies done, or the error that ended them.
using CopyResult = std::expected<void, std::string>;

// Where the copies of the three exports differ.
struct CopyRules {
  const char* delete_sql;    // the copied track's row goes by path or by id
  bool skip_missing_source;  // a source that is gone counts as skipped, not as a failed copy
  bool error_names_source;   // a failed copy is told with its source path
};

// Creates `folder`, copies `source` into it as `file_name` and deletes the track's row, `key`
// being the parameter of the rules' delete statement. A file already at the target is
// skipped, never replaced. The first time the run writes to a folder, the temporaries that
// killed exports left there are removed.
CopyResult copy_into_tree(db::Connection& conn, const CopyRules& rules, const std::string& folder,
                          std::string_view file_name, const std::string& source, db::Param key,
                          ExportRun& run) {
  if (auto ec = create_folders(folder)) return std::unexpected(io_error_text(ec));
  if (run.swept_folders.insert(folder).second) remove_stale_temporaries(folder);
  ExportCounts& counts = run.counts;
  const std::string target = join(folder, file_name);
  if (path_exists(target) || (rules.skip_missing_source && !path_exists(source))) {
    ++counts.skipped;
    return {};
  }
  if (auto ec = copy_file_exclusive(source, target)) {
    return std::unexpected(rules.error_names_source ? copy_error_text(source, ec)
                                                    : io_error_text(ec));
  }
  return base::transform(
      base::transform_error(conn.execute(rules.delete_sql, {key}), db_error_text),
      [&](std::int64_t) { ++counts.copied; });
}

// The selected export skips a source that is gone and names the source of a failed copy.
constexpr CopyRules kSelectedCopy{kDeleteByPath, true, true};
constexpr CopyRules kSonicCopy{kDeleteById, false, false};
constexpr CopyRules kSortedCopy{kDeleteByPath, false, false};

// What every export does around its own copies: opens the library, runs `copy_all` with the
// connection and a new run, and answers the run's counts, or the error that ended it.
template <typename CopyAll>
CommandResult run_export(const AppHandle& app, CopyAll copy_all) {
  auto conn = open_library_db(app);
  if (!conn) return std::unexpected(conn.error());
  ExportRun run;
  if (auto done = copy_all(*conn, run); !done) return std::unexpected(done.error());
  return counts_json(run.counts);
}

}  // namespace

std::optional<int> dominant_dimension(const SonicMeasures& measures) {
  std::optional<int> best;
  double best_value = 0.0;
  for (std::size_t i = 0; i < measures.size(); ++i) {
    const auto& v = measures[i];
    if (!v || !std::isfinite(*v) || *v < 0.0 || *v > 100.0) continue;
    if (!best || *v > best_value) {
      best = static_cast<int>(i) + 1;
      best_value = *v;
    }
  }
  return best;
}

std::string replace_forbidden_name_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const bool forbidden = c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
                           c == '|' || c == '?' || c == '*' || (c >= 0x00 && c <= 0x1F) ||
                           (c >= 0x7F && c <= 0x9F);
    if (forbidden) {
      out += '-';
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

std::string sanitize_folder_name(std::string_view text) {
  const std::string replaced = replace_forbidden_name_chars(text);
  std::string_view name = trim_white_space(replaced);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  name = trim_white_space(name);
  // "." and ".." (from a text such as ". ." or ".. .") would name this folder or the one
  // above it, so a track could land outside its place, even outside the destination.
  if (name.empty() || name == "." || name == "..") return std::string(kOtherFolder);
  return std::string(name);
}

CommandResult export_selected_tracks(const AppHandle& app,
                                     const std::vector<std::int64_t>& track_ids,
                                     const std::string& destination) {
  if (track_ids.empty()) return counts_json({});
  return run_export(app, [&](db::Connection& conn, ExportRun& run) -> CopyResult {
    if (auto ec = create_folders(destination)) return std::unexpected(io_error_text(ec));
    for (const std::int64_t id : track_ids) {
      auto row = query_export_row(conn, id);
      const auto file_name = row ? path_file_name(row->path) : std::nullopt;
      if (!row || !is_one_of(row->genre, kGenres) ||
          !is_one_of(row->sonic_character, kSonicCharacters) ||
          !is_one_of(row->sort_category, kSetPhases) || !file_name) {
        ++run.counts.skipped;
        continue;
      }
      const std::string folder =
          join(join(join(destination, kTechnoFolder), sanitize_folder_name(*row->sonic_character)),
               *row->sort_category);
      auto copied =
          copy_into_tree(conn, kSelectedCopy, folder, *file_name, row->path, row->path, run);
      if (!copied) return copied;
    }
    return {};
  });
}

CommandResult export_smart_sonic_tracks(const AppHandle& app,
                                        const std::vector<std::int64_t>& track_ids,
                                        const std::string& destination) {
  if (track_ids.empty()) return counts_json({});
  return run_export(app, [&](db::Connection& conn, ExportRun& run) -> CopyResult {
    if (auto refused = refuse_empty_destination(destination)) return std::unexpected(*refused);
    const std::string root = sonic_collection_root(destination);
    for (const std::int64_t id : track_ids) {
      auto row = query_sonic_export_row(conn, id);
      const auto phase = row ? sonic_phase_folder(row->sort_category) : std::nullopt;
      const auto dimension = phase ? dominant_dimension(row->measures) : std::nullopt;
      const auto file_name =
          dimension && is_regular_file_path(row->path) ? path_file_name(row->path) : std::nullopt;
      if (!file_name) {
        ++run.counts.skipped;
        continue;
      }
      const std::string folder = join(join(root, kDimensionFolders[*dimension - 1]), *phase);
      auto copied = copy_into_tree(conn, kSonicCopy, folder, *file_name, row->path, id, run);
      if (!copied) return copied;
    }
    return {};
  });
}

CommandResult export_sorted_tracks(const AppHandle& app, const std::vector<std::string>& categories,
                                   const std::string& destination) {
  return run_export(app, [&](db::Connection& conn, ExportRun& run) -> CopyResult {
    if (auto refused = refuse_empty_destination(destination)) return std::unexpected(*refused);
    // Read to the end before any file is touched: a statement still open would hold a read
    // transaction, and a deletion asked for beside it would then fail at once instead of
    // waiting for another writer.
    auto rows = conn.query_rows(kSortedRowsQuery, {}, read_export_row);
    if (!rows) return std::unexpected(db_error_text(rows.error()));
    for (const ExportRow& row : *rows) {
      bool listed = false;
      for (const std::string& c : categories) listed = listed || (row.sort_category == c);
      if (!listed) continue;  // neither copied nor skipped
      if (!is_one_of(row.genre, kGenres) || !row.sonic_character ||
          trim_white_space(*row.sonic_character).empty() || !is_regular_file_path(row.path)) {
        ++run.counts.skipped;
        continue;
      }
      const auto file_name = path_file_name(row.path);
      if (!file_name) return std::unexpected(kInvalidFilenamePrefix + row.path);
      const std::string folder =
          join(join(join(destination, kTechnoFolder), sanitize_folder_name(*row.sonic_character)),
               sanitize_folder_name(*row.sort_category));
      auto copied = copy_into_tree(conn, kSortedCopy, folder, *file_name, row.path, row.path, run);
      if (!copied) return copied;
    }
    return {};
  });
}

}  // namespace zelvo::library
