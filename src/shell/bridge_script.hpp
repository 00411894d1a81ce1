// The script the web view runs at document start, before the page's module: it installs the
// bridge object window.__ZELVO__ and routes alert() and confirm() to the dialog service.
//
//   __ZELVO__.invoke(cmd, args = {}) -> Promise: resolves with the command's answer, rejects
//     with its error text (a string). A track list sent in the table form resolves as
//     { trackTable: [keyList, ...rows] }; the page's bridge module (ui/src/bridge.ts) turns it
//     into the records.
//   __ZELVO__.convertFileSrc(path) -> the local-file URL a preview's audio element plays.
//   alert(text) shows the message box and returns at once; confirm(text) returns a Promise of
//   true (accepted) or false (declined).
#pragma once

#include <string>
#include <string_view>

namespace zelvo::shell {

inline constexpr std::string_view kBridgeHandlerName = "zelvo";

// The script with `media_base_url` as the prefix of every local-file URL and `bridge_key` as
// the secret every message carries. The shell gives it to the interface page's top frame only.
std::string bridge_script(std::string_view media_base_url, std::string_view bridge_key);

}  // namespace zelvo::shell
