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
  bool answers_track_list = false;  // written in the request's track_list_form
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

template <class T>
using Decoded = std::expected<T, std::string>;

// Calls `command` with the decoded arguments, or answers the first argument error in decoding
// order (decoding has no side effects, so reading the later ones changes nothing).
template <class F, class... Ts>
CommandResult call_with(F&& command, Decoded<Ts>... args) {
  const std::string* error = nullptr;
  ((error == nullptr && !args ? void(error = &args.error()) : void()), ...);
  if (error != nullptr) return std::unexpected(*error);
  return command(std::move(*args)...);
}

// A command's handler: `body` receives the application and the request's argument reader,
// decodes what it needs and runs the command; the handler answers with its result.
template <auto body>
void handle(CommandRequest& r) {
  answer_with(r, [&]() -> CommandResult { return body(r.app, ArgReader(r)); });
}

// A command joins this table when it is built; arguments are decoded in the order given.
// Task commands run their handler on the runtime, so they decode their arguments there.
constexpr Command kCommands[] = {
    {"load_library", Runs::Inline,
     [](CommandRequest& r) {
       answer_with(r, [&] { return load_library(r.app, r.track_list_form); });
     },
     true},
    {"import_music_file", Runs::Inline, handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with([&](auto path) { return import_music_file(app, path); }, args.text("path"));
     }>},
    {"import_music_folder", Runs::Inline, handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with([&](auto path) { return import_music_folder(app, path); },
                        args.text("path"));
     }>},
    {"read_rekordbox_xml", Runs::Inline, handle<[](const AppHandle&, const ArgReader& args) {
       return call_with([](auto path) { return read_rekordbox_xml(path); }, args.text("path"));
     }>},
    {"update_track_key", Runs::Inline, handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with([&](auto id, auto key) { return update_track_key(app, id, key); },
                        args.track_id("trackId"), args.text("trackKey"));
     }>},
    {"update_track_genre", Runs::Inline, handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with([&](auto id, auto genre,
                            auto subgenre) { return update_track_genre(app, id, genre, subgenre); },
                        args.track_id("trackId"), args.text("genre"), args.text("subgenre"));
     }>},
    {"file_exists", Runs::Inline, handle<[](const AppHandle&, const ArgReader& args) {
       return call_with([](auto path) { return file_exists(path); }, args.text("path"));
     }>},
    {"remove_tracks_from_library", Runs::Inline,
     handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with([&](auto ids) { return remove_tracks_from_library(app, ids); },
                        args.track_id_list("trackIds"));
     }>},
    {"smart_sort_preview", Runs::Inline,
     handle<[](const AppHandle& app, const ArgReader&) { return smart_sort_preview(app); }>},
    {"apply_smart_sort", Runs::Inline, handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with([&](auto ids) { return apply_smart_sort(app, ids); },
                        args.track_id_list("trackIds"));
     }>},
    {"analyse_track", Runs::Task, handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with([&](auto id) { return analyse_track(app, id); }, args.track_id("trackId"));
     }>},
    {"export_selected_tracks", Runs::Inline,
     handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with([&](auto ids, auto to) { return export_selected_tracks(app, ids, to); },
                        args.track_id_list("trackIds"), args.text("destination"));
     }>},
    {"export_smart_sonic_tracks", Runs::Inline,
     handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with([&](auto ids, auto to) { return export_smart_sonic_tracks(app, ids, to); },
                        args.track_id_list("trackIds"), args.text("destination"));
     }>},
    {"export_sorted_tracks", Runs::Task, handle<[](const AppHandle& app, const ArgReader& args) {
       return call_with(
           [&](auto categories, auto to) { return export_sorted_tracks(app, categories, to); },
           args.text_list("categories"), args.text("destination"));
     }>},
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

bool answers_track_list(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr && command->answers_track_list;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace zelvo::library
