// The commands themselves, each taking decoded arguments and returning its JSON answer or
// one error text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/app_handle.hpp"
#include "library/commands/request.hpp"
#include "library/library_json.hpp"

namespace zelvo::library {

// The whole library, written in `form` (see TrackListForm).
CommandResult load_library(const AppHandle& app, TrackListForm form = TrackListForm::Objects);

CommandResult import_music_file(const AppHandle& app, const std::string& path);
CommandResult import_music_folder(const AppHandle& app, const std::string& path);
// Answers the whole content of a regular file as one JSON string, or an error when it is not valid
// UTF-8.
CommandResult read_rekordbox_xml(const std::string& path);
// Answers null whether or not a track has that id; the genre edit below does the same.
CommandResult update_track_key(const AppHandle& app, std::int64_t track_id,
                               const std::string& track_key);
CommandResult update_track_genre(const AppHandle& app, std::int64_t track_id,
                                 const std::string& genre, const std::string& subgenre);
CommandResult file_exists(const std::string& path);
// Deletes the rows in one transaction and answers how many went; an empty list answers 0 without
// opening the library, and any failed deletion undoes them all.
CommandResult remove_tracks_from_library(const AppHandle& app,
                                         const std::vector<std::int64_t>& track_ids);

CommandResult smart_sort_preview(const AppHandle& app);
CommandResult apply_smart_sort(const AppHandle& app, const std::vector<std::int64_t>& track_ids);
CommandResult analyse_track(const AppHandle& app, std::int64_t track_id);

// Each export answers [copied, skipped]; an empty id list answers [0,0] at once.
CommandResult export_selected_tracks(const AppHandle& app,
                                     const std::vector<std::int64_t>& track_ids,
                                     const std::string& destination);
CommandResult export_smart_sonic_tracks(const AppHandle& app,
                                        const std::vector<std::int64_t>& track_ids,
                                        const std::string& destination);
// Exports only tracks whose sort category is in `categories`; the rest count as neither copied nor
// skipped.
CommandResult export_sorted_tracks(const AppHandle& app, const std::vector<std::string>& categories,
                                   const std::string& destination);

}  // namespace zelvo::library
