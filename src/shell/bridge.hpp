// The command bridge's message format and routing, apart from the web view: the page posts
// {"cmd": NAME, "args": {...}, "key": KEY} as JSON text and gets back a pair of texts, "o" and
// the answer's JSON, "t" and a track list's JSON in the table form (which the page's bridge
// module turns back into the records' objects), or "e" and the error text as a JSON string. KEY is
// the bridge's secret, which only the interface's own top frame holds: the message handler is
// visible to every frame in the view, and the key is how the shell tells the interface's
// messages from any other's.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "library/commands/request.hpp"
#include "shell/config.hpp"

namespace zelvo::shell {

struct BridgeCall {
  std::string name;
  nlohmann::json args;  // an object unless the page sent something else
  std::string key;      // empty when the message carries none
};

// The call a bridge message carries, or the reason it carries none. A pure function of the
// message's bytes.
std::expected<BridgeCall, std::string> parse_bridge_message(std::string_view text);

// True when `call` carries the bridge's secret `key`, that is, comes from the interface's own
// top frame. A call that does not is refused without an answer.
bool is_from_interface(const BridgeCall& call, std::string_view key);

// One command result as the page receives it. The answer's JSON text is taken over as it is:
// a library of tens of thousands of tracks answers tens of megabytes, and every copy of them on
// the way to the page costs tenths of a second.
struct EncodedReply {
  char kind;         // 'o' for an answer, 't' for a track list as a table, 'e' for an error
  std::string text;  // the answer's JSON, or the error text as a JSON string
};
// `form` is the form the answer was written in, when it is a track list.
EncodedReply encode_reply(library::CommandResult&& result,
                          library::TrackListForm form = library::TrackListForm::Objects);

enum class CallKind {
  Program,       // the program's own command: to the command handler, not in the list
  ShellAllowed,  // a shell command the permission list allows
  ShellRefused,  // refused: a shell command the list does not allow for this window and
                 // origin, or any command from a page outside the application scheme
};

struct Routing {
  CallKind kind;
  std::string refusal;  // for ShellRefused: "Command {} not allowed by ACL"
};

Routing route_call(std::string_view name, const PermissionList& permissions,
                   std::string_view window_label, bool local_origin);

// An allowed shell command that this shell does not carry out.
std::string command_not_implemented_text(std::string_view name);

// Hands a program command to `handler` on the calling thread; a name it does not handle is
// answered "Command {} not found".
void deliver_program_command(
    bool (*handler)(library::CommandRequest&), std::string name, nlohmann::json args,
    library::AppHandle app, library::Responder responder,
    library::TrackListForm track_list_form = library::TrackListForm::Objects);

// The same for the page's call: `reply` gets the answer encoded for the page, called once, on
// whichever thread answers. The page decodes track lists in the table form, so they are asked
// in it.
void deliver_page_command(bool (*handler)(library::CommandRequest&), std::string name,
                          nlohmann::json args, library::AppHandle app,
                          std::function<void(EncodedReply)> reply);

}  // namespace zelvo::shell
