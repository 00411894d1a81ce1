#include "library/commands/dispatch.hpp"

#include <asio/post.hpp>
#include <exception>

#include "library/commands/args.hpp"
#include "library/commands/commands.hpp"
#include "library/runtime.hpp"

namespace zelvo::library {
namespace {

enum class Runs { Inline, Task };

// Decodes the request's arguments, runs the command and answers it.
using Handler = void (*)(CommandRequest&);

struct Command {
  std::string_view name;
  Runs runs;
  Handler handler;
};

// Runs `body` and answers its result; an exception (say, memory running out while the answer
// is written) answers its own text instead, so the request is never left unanswered.
template <class F>
void answer_with(CommandRequest& r, F&& body) {
  CommandResult result;
  try {
    result = body();
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  r.responder.answer(std::move(result));
}

// A command joins this table when it is built; until then its name is not claimed.
constexpr Command kCommands[] = {
    {"load_library", Runs::Inline,
     [](CommandRequest& r) { answer_with(r, [&] { return load_library(r.app); }); }},
    {"import_music_file", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         auto path = ArgReader(r).text("path");
         if (!path) return std::unexpected(path.error());
         return import_music_file(r.app, *path);
       });
     }},
    {"import_music_folder", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         auto path = ArgReader(r).text("path");
         if (!path) return std::unexpected(path.error());
         return import_music_folder(r.app, *path);
       });
     }},
    {"read_rekordbox_xml", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         auto path = ArgReader(r).text("path");
         if (!path) return std::unexpected(path.error());
         return read_rekordbox_xml(*path);
       });
     }},
    {"update_track_key", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         const ArgReader args(r);
         auto id = args.track_id("trackId");
         if (!id) return std::unexpected(id.error());
         auto key = args.text("trackKey");
         if (!key) return std::unexpected(key.error());
         return update_track_key(r.app, *id, *key);
       });
     }},
    {"update_track_genre", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         const ArgReader args(r);
         auto id = args.track_id("trackId");
         if (!id) return std::unexpected(id.error());
         auto genre = args.text("genre");
         if (!genre) return std::unexpected(genre.error());
         auto subgenre = args.text("subgenre");
         if (!subgenre) return std::unexpected(subgenre.error());
         return update_track_genre(r.app, *id, *genre, *subgenre);
       });
     }},
    {"file_exists", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         auto path = ArgReader(r).text("path");
         if (!path) return std::unexpected(path.error());
         return file_exists(*path);
       });
     }},
    {"remove_tracks_from_library", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         auto ids = ArgReader(r).track_id_list("trackIds");
         if (!ids) return std::unexpected(ids.error());
         return remove_tracks_from_library(r.app, *ids);
       });
     }},
    {"smart_sort_preview", Runs::Inline,
     [](CommandRequest& r) { answer_with(r, [&] { return smart_sort_preview(r.app); }); }},
    {"apply_smart_sort", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         auto ids = ArgReader(r).track_id_list("trackIds");
         if (!ids) return std::unexpected(ids.error());
         return apply_smart_sort(r.app, *ids);
       });
     }},
#ifdef ZELVO_WITH_ANALYSIS
    // A task: the whole analysis runs on a worker thread, which decodes the id there.
    {"analyse_track", Runs::Task,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         auto id = ArgReader(r).track_id("trackId");
         if (!id) return std::unexpected(id.error());
         return analyse_track(r.app, *id);
       });
     }},
#endif
    {"export_selected_tracks", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         const ArgReader args(r);
         auto ids = args.track_id_list("trackIds");
         if (!ids) return std::unexpected(ids.error());
         auto destination = args.text("destination");
         if (!destination) return std::unexpected(destination.error());
         return export_selected_tracks(r.app, *ids, *destination);
       });
     }},
    {"export_smart_sonic_tracks", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         const ArgReader args(r);
         auto ids = args.track_id_list("trackIds");
         if (!ids) return std::unexpected(ids.error());
         auto destination = args.text("destination");
         if (!destination) return std::unexpected(destination.error());
         return export_smart_sonic_tracks(r.app, *ids, *destination);
       });
     }},
    // A task: the handler runs on the runtime and decodes its arguments there.
    {"export_sorted_tracks", Runs::Task,
     [](CommandRequest& r) {
       answer_with(r, [&]() -> CommandResult {
         const ArgReader args(r);
         auto categories = args.text_list("categories");
         if (!categories) return std::unexpected(categories.error());
         auto destination = args.text("destination");
         if (!destination) return std::unexpected(destination.error());
         return export_sorted_tracks(r.app, *categories, *destination);
       });
     }},
};

const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

bool invoke_dispatch(CommandRequest& request) {
  const Command* command = find_command(request.name);
  if (command == nullptr) return false;
  if (command->runs == Runs::Task) {
    run_as_task(std::move(request), command->handler);
    return true;
  }
  command->handler(request);
  return true;
}

void run_as_task(CommandRequest request, void (*handler)(CommandRequest&)) {
  // The task owns the whole request and decodes its own arguments there.
  asio::post(task_runtime(), [handler, owned = std::move(request)]() mutable { handler(owned); });
}

bool invoke_handler_shim(CommandRequest& request) { return invoke_dispatch(request); }

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace zelvo::library
