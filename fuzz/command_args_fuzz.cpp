// The command handler's argument decoding: a command name and a request body (JSON, or raw
// bytes) go through invoke_dispatch as the shell would deliver them. Every command is
// answered exactly once, and its answer is the argument error of the first argument that does
// not decode, in the command's decoding order, or no argument error at all.
//
// Input: the command name, a line feed, then the body: JSON text, or "#" and the raw bytes of a
// bytes payload. Commands run against an empty library in a scratch folder, and every text
// under "path" or "destination" is replaced by a place inside that folder, so that no run
// reads or writes anything else on the machine and no run leaves anything behind for the next.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "library/commands/dispatch.hpp"

using nlohmann::json;
using namespace zelvo::library;
namespace fs = std::filesystem;

namespace {

enum class Kind { Text, TrackId, TrackIdList, TextList };

struct Arg {
  std::string_view key;
  Kind kind;
};

struct CommandArgs {
  std::string_view name;
  std::vector<Arg> args;  // in decoding order
};

// Every command and the arguments it decodes, as the command list defines them.
const std::vector<CommandArgs>& command_args() {
  static const std::vector<CommandArgs> table = {
      {"load_library", {}},
      {"import_music_file", {{"path", Kind::Text}}},
      {"import_music_folder", {{"path", Kind::Text}}},
      {"read_rekordbox_xml", {{"path", Kind::Text}}},
      {"update_track_key", {{"trackId", Kind::TrackId}, {"trackKey", Kind::Text}}},
      {"update_track_genre",
       {{"trackId", Kind::TrackId}, {"genre", Kind::Text}, {"subgenre", Kind::Text}}},
      {"file_exists", {{"path", Kind::Text}}},
      {"remove_tracks_from_library", {{"trackIds", Kind::TrackIdList}}},
      {"smart_sort_preview", {}},
      {"apply_smart_sort", {{"trackIds", Kind::TrackIdList}}},
      {"analyse_track", {{"trackId", Kind::TrackId}}},
      {"export_selected_tracks", {{"trackIds", Kind::TrackIdList}, {"destination", Kind::Text}}},
      {"export_smart_sonic_tracks", {{"trackIds", Kind::TrackIdList}, {"destination", Kind::Text}}},
      {"export_sorted_tracks", {{"categories", Kind::TextList}, {"destination", Kind::Text}}},
  };
  return table;
}

const CommandArgs* find_command(std::string_view name) {
  for (const CommandArgs& c : command_args()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool is_track_id(const json& v) {
  if (v.is_number_unsigned()) {
    return v.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return v.is_number_integer();
}

bool decodes(const json& v, Kind kind) {
  switch (kind) {
    case Kind::Text:
      return v.is_string();
    case Kind::TrackId:
      return is_track_id(v);
    case Kind::TrackIdList:
      if (!v.is_array()) return false;
      for (const json& e : v) {
        if (!is_track_id(e)) return false;
      }
      return true;
    case Kind::TextList:
      if (!v.is_array()) return false;
      for (const json& e : v) {
        if (!e.is_string()) return false;
      }
      return true;
  }
  return false;
}

// The last words of the reason when a value is of the wrong kind (for a list, the wrong kind
// may be the list's or one element's).
std::vector<std::string_view> kind_reason_endings(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return {", expected a string"};
    case Kind::TrackId:
      return {", expected i64"};
    case Kind::TrackIdList:
      return {", expected a sequence", ", expected i64"};
    case Kind::TextList:
      return {", expected a sequence", ", expected a string"};
  }
  return {};
}

struct Scratch {
  zelvo::fuzz::ScratchFolder folder;
  fs::path data = folder.path() / "data";
  fs::path empty_folder = folder.path() / "folder";
  fs::path text_file = folder.path() / "notes.txt";
  fs::path missing = folder.path() / "missing";

  Scratch() {
    fs::create_directories(empty_folder);
    std::ofstream(text_file) << "not audio\n";
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// A place in the scratch folder for a path argument; the empty text stays empty.
std::string place_for(std::string_view key, const std::string& text) {
  if (text.empty()) return text;
  const Scratch& s = scratch();
  if (key == "destination") {
    // Never a missing folder: an export would create it, and the next run would find it.
    return (text.size() % 2 == 0 ? s.empty_folder : s.text_file).string();
  }
  switch (text.size() % 3) {
    case 0:
      return s.empty_folder.string();
    case 1:
      return s.text_file.string();
    default:
      return s.missing.string();
  }
}

void confine_paths(json& body) {
  if (!body.is_object()) return;
  for (std::string_view key : {"path", "destination"}) {
    auto it = body.find(key);
    if (it != body.end() && it->is_string()) {
      *it = place_for(key, it->get<std::string>());
    }
  }
}

std::string arg_error_prefix(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

void check_answer(const CommandArgs& command, const RequestPayload& payload,
                  const CommandResult& answer) {
  const std::string& text = answer ? *answer : answer.error();
  const std::string name(command.name);
  for (const Arg& arg : command.args) {
    const std::string prefix = arg_error_prefix(arg.key, name);
    const std::string key(arg.key);
    if (std::holds_alternative<std::string>(payload)) {
      ZELVO_FUZZ_EXPECT(!answer && text == prefix + "command " + name +
                                               " expected a value for key " + key +
                                               " but the IPC call used a bytes payload",
                        text);
      return;
    }
    const json& body = std::get<json>(payload);
    const auto it = body.is_object() ? body.find(arg.key) : body.end();
    if (!body.is_object() || it == body.end()) {
      ZELVO_FUZZ_EXPECT(
          !answer && text == prefix + "command " + name + " missing required key " + key, text);
      return;
    }
    if (!decodes(*it, arg.kind)) {
      ZELVO_FUZZ_EXPECT(!answer, text);
      ZELVO_FUZZ_EXPECT(text.starts_with(prefix + "invalid type: ") ||
                            text.starts_with(prefix + "invalid value: "),
                        text);
      bool ending = false;
      for (std::string_view e : kind_reason_endings(arg.kind)) ending = ending || text.ends_with(e);
      ZELVO_FUZZ_EXPECT(ending, text);
      return;
    }
  }
  // Every argument decoded: whatever the command answered, it is no argument error.
  ZELVO_FUZZ_EXPECT(answer || !text.starts_with("invalid args `"), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return -1;
  std::string name(input.substr(0, line_end));
  const std::string_view body = input.substr(line_end + 1);

  RequestPayload payload;
  if (body.starts_with('#')) {
    payload = std::string(body.substr(1));
  } else {
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return -1;
    confine_paths(parsed);
    payload = std::move(parsed);
  }
  const RequestPayload sent = payload;

  // The responder drops a second answer itself; the answer that matters is the first.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  std::future<CommandResult> answered = promise->get_future();
  CommandRequest request{
      name, std::move(payload), AppHandle::with_data_dir(scratch().data),
      Responder([promise](CommandResult r) { promise->set_value(std::move(r)); })};

  const CommandArgs* command = find_command(name);
  const bool handled = invoke_dispatch(request);
  ZELVO_FUZZ_EXPECT(handled == (command != nullptr), name);
  if (command == nullptr) {
    ZELVO_FUZZ_EXPECT(!request.responder.answered(), name);
    return 0;
  }
  // Inline commands have answered by now; task commands answer from the runtime.
  if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    zelvo::fuzz::fail("no answer within 60 s", name);
  }
  check_answer(*command, sent, answered.get());
  return 0;
}
