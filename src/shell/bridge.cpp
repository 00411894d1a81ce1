/*
 * Turns the page's message text into a BridgeCall, sorts a call's name into a program command, an
 * allowed shell command or a refusal, and hands program commands to a handler.
 * parse_bridge_message yields the call whose name route_call classifies. deliver_page_command
 * wraps the page's reply in a responder, so encode_reply runs on whatever result the handler
 * gives.
 */
#include "shell/bridge.hpp"

#include "base/json_writer.hpp"
#include "library/commands/dispatch.hpp"

namespace zelvo::shell {

std::expected<BridgeCall, std::string> parse_bridge_message(std::string_view text) {
  // Parsing without exceptions yields a discarded value on malformed text, so bad JSON and valid
  // non-object JSON such as an array both reach the same refusal.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    return std::unexpected(std::string("the bridge message is not a JSON object"));
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return std::unexpected(std::string("the bridge message names no command"));
  }
  BridgeCall call{cmd->get<std::string>(), nlohmann::json::object(), {}};
  // A missing or null args keeps the empty object; any other value, even an array or a number, is
  // taken as it is.
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    call.args = std::move(*args);
  }
  if (auto key = message.find("key"); key != message.end() && key->is_string()) {
    call.key = key->get<std::string>();
  }
  return call;
}

bool is_from_interface(const BridgeCall& call, std::string_view key) {
  // An empty expected key matches nothing, so a call that carries no key is never accepted.
  return !key.empty() && call.key == key;
}

EncodedReply encode_reply(library::CommandResult&& result, library::TrackListForm form) {
  // The error is wrapped as a JSON string so the page can JSON.parse it like an answer; the
  // answer's own text is moved, not re-encoded.
  if (!result) return {'e', base::json_string(result.error())};
  return {form == library::TrackListForm::Table ? 't' : 'o', std::move(*result)};
}

Routing route_call(std::string_view name, const PermissionList& permissions,
                   std::string_view window_label, bool local_origin) {
  // The program's commands reach the library and the file system, so a page that did not come
  // from the application scheme gets none of them either.
  if (!local_origin) return {CallKind::ShellRefused, acl_refusal_text(name)};
  // Names without the prefix skip the permission list entirely; only the origin test above guards
  // them.
  if (!name.starts_with(kShellCommandPrefix)) return {CallKind::Program, {}};
  if (auto refusal = permissions.check(name, window_label, local_origin)) {
    return {CallKind::ShellRefused, std::move(*refusal)};
  }
  return {CallKind::ShellAllowed, {}};
}

std::string command_not_implemented_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not implemented";
  return text;
}

void deliver_program_command(bool (*handler)(library::CommandRequest&), std::string name,
                             nlohmann::json args, library::AppHandle app,
                             library::Responder responder, library::TrackListForm track_list_form) {
  library::CommandRequest request{std::move(name), std::move(args), std::move(app),
                                  std::move(responder), track_list_form};
  if (!handler(request)) request.responder.fail(library::command_not_found_text(request.name));
}

void deliver_page_command(bool (*handler)(library::CommandRequest&), std::string name,
                          nlohmann::json args, library::AppHandle app,
                          std::function<void(EncodedReply)> reply) {
  // The form is fixed before name is moved into the call below. A track-list command gets Table,
  // so its answer reaches the page with kind 't'.
  const library::TrackListForm form = library::answers_track_list(name)
                                          ? library::TrackListForm::Table
                                          : library::TrackListForm::Objects;
  deliver_program_command(
      handler, std::move(name), std::move(args), std::move(app),
      library::Responder([form, reply = std::move(reply)](library::CommandResult result) {
        reply(encode_reply(std::move(result), form));
      }),
      form);
}

}  // namespace zelvo::shell
