// Analysing one library track: the path lookup, the audio analysis with the connection open but
// idle, one update of every analysis column, and the reset of the older model's columns.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "analysis/analysis.hpp"
#include "db/connection.hpp"
#include "library/app_handle.hpp"
#include "library/commands/request.hpp"

namespace zelvo::library {

inline constexpr const char* kAnalysisVersion = "0.4-wav-v1";
inline constexpr const char* kNoGenreText = "ZELVO TAVK V3: Genre muss manuell zugeordnet werden.";

using AnalyseFileFn =
    std::function<std::expected<analysis::TrackAnalysis, std::string>(const std::string& path)>;

// The command with the engine's analyse_file.
CommandResult analyse_track(const AppHandle& app, std::int64_t track_id);
// The command with another analysis in place of the engine's (tests).
CommandResult analyse_track_with(const AppHandle& app, std::int64_t track_id,
                                 const AnalyseFileFn& analyse);

db::Result<std::string> query_track_path(db::Connection& conn, std::int64_t track_id);
db::Result<std::int64_t> reset_maest_fields(db::Connection& conn, std::int64_t track_id);

}  // namespace zelvo::library
