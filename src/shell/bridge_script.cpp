#include "shell/bridge_script.hpp"

#include "base/json_writer.hpp"

namespace zelvo::shell {
namespace {

// Answers travel as text: JSON.stringify / JSON.parse on both sides are far cheaper for large
// answers than structured values. A reply is a pair: "o" and the answer's JSON, or "e" and the
// error text as a JSON string.
constexpr std::string_view kScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.zelvo;
  const mediaBase = __MEDIA_BASE__;
  const key = __BRIDGE_KEY__;
  const invoke = (cmd, args = {}) =>
    handler.postMessage(JSON.stringify({ cmd, args, key })).then(([kind, text]) => {
      const value = JSON.parse(text);
      if (kind === "o") return value;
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

}  // namespace

std::string bridge_script(std::string_view media_base_url, std::string_view bridge_key) {
  std::string script(kScript);
  for (auto [placeholder, value] : {std::pair{std::string_view("__MEDIA_BASE__"), media_base_url},
                                    std::pair{std::string_view("__BRIDGE_KEY__"), bridge_key}}) {
    script.replace(script.find(placeholder), placeholder.size(), base::json_string(value));
  }
  return script;
}

}  // namespace zelvo::shell
