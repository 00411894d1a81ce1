#include "shell/bridge_script.hpp"

#include "base/json_writer.hpp"

namespace zelvo::shell {
namespace {

// Answers travel as text: JSON.stringify / JSON.parse on both sides are far cheaper for large
// answers than structured values. A reply is a pair: "o" and the answer's JSON, "t" and a
// track list as a table (the key list, then each record's values in key order), or "e" and the
// error text as a JSON string. The table is handed on as it is, marked as one; the page's bridge
// module makes the records.
constexpr std::string_view kScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.zelvo;
  const mediaBase = __MEDIA_BASE__;
  const key = __BRIDGE_KEY__;
  const invoke = (cmd, args = {}) =>
    handler.postMessage(JSON.stringify({ cmd, args, key })).then(([kind, text]) => {
      const value = JSON.parse(text);
      if (kind === "o") return value;
      if (kind === "t") return { trackTable: value };
      throw value;
    });
  const bridge = Object.freeze({
    invoke,
    convertFileSrc: (path) => mediaBase + encodeURIComponent(path),
  });
  Object.defineProperty(window, "__ZELVO__", { value: bridge });
  const text = (message) => (message === undefined ? "" : String(message));
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: text(message) }).catch(() => {});
  };
  window.confirm = (message) => invoke("plugin:dialog|confirm", { message: text(message) });
})();
)JS";

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string bridge_script(std::string_view media_base_url, std::string_view bridge_key) {
  std::string script(kScript);
  replace_once(script, "__MEDIA_BASE__", base::json_string(media_base_url));
  replace_once(script, "__BRIDGE_KEY__", base::json_string(bridge_key));
  return script;
}

}  // namespace zelvo::shell
