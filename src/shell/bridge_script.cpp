#include "shell/bridge_script.hpp"

#include "base/json_writer.hpp"
#include "library/library_json.hpp"

namespace zelvo::shell {
namespace {

// Answers travel as text: JSON.stringify / JSON.parse on both sides are far cheaper for large
// answers than structured values. A reply is a pair: "o" and the answer's JSON, "t" and a
// track list as a table (the key list, then each record's values in key order), or "e" and the
// error text as a JSON string. A track list's time goes mostly into its text's passage to the
// page, so the keys are sent once and the records rebuilt here.
constexpr std::string_view kScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.zelvo;
  const mediaBase = __MEDIA_BASE__;
  const key = __BRIDGE_KEY__;
  const records = __TRACK_TABLE_DECODER__;
  const invoke = (cmd, args = {}) =>
    handler.postMessage(JSON.stringify({ cmd, args, key })).then(([kind, text]) => {
      const value = JSON.parse(text);
      if (kind === "o") return value;
      if (kind === "t") return records(value);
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

// A track list's table: the key list, then each record's values in key order. A record with
// the keys the writer uses is made by one object literal, which builds it several times faster
// than adding its keys one by one; any other key list takes the general way.
constexpr std::string_view kDecoder = R"JS(((knownKeys, knownRecord) => (table) => {
  const keys = table[0];
  const list = [];
  if (keys.length === knownKeys.length && keys.every((name, k) => name === knownKeys[k])) {
    for (let i = 1; i < table.length; i += 1) list.push(knownRecord(table[i]));
    return list;
  }
  for (let i = 1; i < table.length; i += 1) {
    const values = table[i];
    const record = {};
    for (let k = 0; k < keys.length; k += 1) record[keys[k]] = values[k];
    list.push(record);
  }
  return list;
})(__KEYS__, (v) => ({ __FIELDS__ })))JS";

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string track_table_decoder() {
  std::string keys = "[";
  std::string fields;
  const auto names = library::track_record_keys();
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string name = base::json_string(names[k]);
    keys += (k == 0 ? "" : ",") + name;
    fields += (k == 0 ? "" : ", ") + name + ": v[" + std::to_string(k) + "]";
  }
  keys += "]";
  std::string decoder(kDecoder);
  replace_once(decoder, "__KEYS__", keys);
  replace_once(decoder, "__FIELDS__", fields);
  return decoder;
}

std::string bridge_script(std::string_view media_base_url, std::string_view bridge_key) {
  std::string script(kScript);
  replace_once(script, "__MEDIA_BASE__", base::json_string(media_base_url));
  replace_once(script, "__BRIDGE_KEY__", base::json_string(bridge_key));
  replace_once(script, "__TRACK_TABLE_DECODER__", track_table_decoder());
  return script;
}

}  // namespace zelvo::shell
