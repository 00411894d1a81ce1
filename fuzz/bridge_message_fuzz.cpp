// The shell's command bridge apart from the web view: the message text the page posts is
// parsed, routed past the permission list (from the application scheme and from elsewhere),
// the options of an allowed dialog command are read, and the reply text is encoded. The
// program's own commands go no further here; their arguments have their own target.
#include <fnmatch.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge.hpp"
#include "shell/dialogs.hpp"

using nlohmann::json;
using namespace zelvo::shell;

// The context builder takes the window icon from a table the program's build generates; the
// bridge never looks at it, so this target carries an empty one.
WindowIcon zelvo::shell::compiled_window_icon() { return {}; }

namespace {

const PermissionList& permissions() {
  static const std::unique_ptr<AppContext> context = build_app_context(AssetTable{});
  return context->permissions;
}

std::string refusal_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

void check_parse(std::string_view text, const std::expected<BridgeCall, std::string>& call) {
  const json message = json::parse(text, nullptr, false);
  const bool carries_call = !message.is_discarded() && message.is_object() &&
                            message.contains("cmd") && message["cmd"].is_string();
  ZELVO_FUZZ_EXPECT(carries_call == call.has_value(), text);
  if (!call) return;
  ZELVO_FUZZ_EXPECT(call->name == message["cmd"].get<std::string>(), text);
  const bool has_args = message.contains("args") && !message["args"].is_null();
  ZELVO_FUZZ_EXPECT(call->args == (has_args ? message["args"] : json::object()), text);
}

void check_routing(const BridgeCall& call) {
  const std::string& name = call.name;
  const Routing foreign = route_call(name, permissions(), kMainWindowLabel, false);
  ZELVO_FUZZ_EXPECT(foreign.kind == CallKind::ShellRefused && foreign.refusal == refusal_text(name),
                    name);

  const Routing local = route_call(name, permissions(), kMainWindowLabel, true);
  if (!name.starts_with(kShellCommandPrefix)) {
    ZELVO_FUZZ_EXPECT(local.kind == CallKind::Program, name);
    return;
  }
  if (!permissions().contains(name)) {
    ZELVO_FUZZ_EXPECT(local.kind == CallKind::ShellRefused && local.refusal == refusal_text(name),
                      name);
    return;
  }
  ZELVO_FUZZ_EXPECT(local.kind == CallKind::ShellAllowed, name);
  // Another window than the one the capability names gets nothing.
  const Routing other = route_call(name, permissions(), "other", true);
  ZELVO_FUZZ_EXPECT(other.kind == CallKind::ShellRefused, name);
}

// The filter glob of an extension matches a file with that extension in any letter case.
void check_glob(const std::string& extension) {
  if (extension.find('\0') != std::string::npos) return;  // a C string ends there
  const std::string glob = extension_glob(extension);
  std::string lower = extension, upper = extension;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& e : {extension, lower, upper}) {
    const std::string file = "track." + e;
    ZELVO_FUZZ_EXPECT(::fnmatch(glob.c_str(), file.c_str(), 0) == 0, glob + " vs " + file);
  }
}

void check_dialog(const BridgeCall& call) {
  if (call.name == "plugin:dialog|open") {
    auto options = parse_open_options(call.args);
    if (!options) {
      ZELVO_FUZZ_EXPECT(options.error().starts_with("invalid args `"), options.error());
      return;
    }
    for (const FileFilter& f : options->filters) {
      for (const std::string& e : f.extensions) check_glob(e);
    }
  } else if (call.name == "plugin:dialog|message" || call.name == "plugin:dialog|confirm") {
    auto options = parse_message_options(call.args);
    if (!options) {
      ZELVO_FUZZ_EXPECT(options.error().starts_with("invalid args `"), options.error());
      return;
    }
    ZELVO_FUZZ_EXPECT(call.args["message"].get<std::string>() == options->message,
                      options->message);
  }
}

// Replies: "o" and the answer as it is, or "e" and the error as a JSON string.
void check_reply(const BridgeCall& call) {
  const std::string answer = call.args.dump(-1, ' ', false, json::error_handler_t::replace);
  const EncodedReply ok = encode_reply(std::string(answer));
  ZELVO_FUZZ_EXPECT(ok.kind == 'o' && ok.text == answer, answer);

  const EncodedReply error = encode_reply(std::unexpected(call.name));
  ZELVO_FUZZ_EXPECT(error.kind == 'e', error.text);
  const json back = json::parse(error.text, nullptr, false);
  ZELVO_FUZZ_EXPECT(
      back.is_string() && back.get<std::string>() == zelvo::base::lossy_utf8(call.name),
      error.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto call = parse_bridge_message(text);
  check_parse(text, call);
  if (!call) return 0;
  check_routing(*call);
  check_dialog(*call);
  check_reply(*call);
  return 0;
}
