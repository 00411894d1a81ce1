/*
 * Serves the embedded web files. A table of Brotli-compressed entries is loaded into a map by key;
 * a request path is cut to a key, tried against a fixed list of fallbacks, and the first entry
 * present is decompressed and given a content type by its suffix.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>

namespace zelvo::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test needs both digit positions inside the text, so a "%4" at the very end is copied as
    // is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" decodes to '/', so a decoded key can contain separators the raw path did not show.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

// The whole input is handed over at once and the output is drained 64 KiB at a time until the
// decoder stops asking for more room.
std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<uint8_t, 64 * 1024> buffer;
  size_t available_in = compressed.size();
  auto next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Any other result (success, an error, or needing more input from a truncated stream) ends the
  // loop.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  // The decoder is destroyed before the result is checked, so it is released on both the success
  // and the failure path.
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream's end mean the entry is not one stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

// Examples: "/docs/?x=1" becomes "/docs"; "/", "?q" and "" all become "/index.html".
std::string request_key(std::string_view request_path) {
  std::string_view path = request_path;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "/index.html";
  // At most one leading slash is removed before one is added, so the key always begins with '/'.
  if (decoded.front() == '/') decoded.erase(0, 1);
  return "/" + decoded;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  };
  for (const auto& [ext, type] : kTypes) {
    // Entries are tried in table order and the first matching suffix wins; the comparison is
    // case-sensitive, so ".PNG" falls to the default.
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

AssetSource::AssetSource(AssetTable table) {
  for (const EmbeddedAsset& asset : table) files_.emplace(asset.key, asset.compressed);
}

// Each call decompresses the entry again.
std::optional<std::string> AssetSource::get(std::string_view key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::optional<ServedAsset> AssetSource::serve(std::string_view request_path) const {
  const std::string key = request_key(request_path);
  // "/about" is tried as "/about", "/about.html", "/about/index.html", and finally the site's
  // "/index.html".
  for (std::string candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (!files_.contains(candidate)) continue;
    auto bytes = get(candidate);
    // A present entry that fails to decompress ends the search; later candidates are not tried.
    if (!bytes) return std::nullopt;
    // The type comes from the key that matched, so "/about" served from "/about.html" is sent as
    // text/html.
    const std::string_view type = content_type_for(candidate);
    return ServedAsset{std::move(candidate), std::move(*bytes), type};
  }
  // Reached only when not even "/index.html" is in the table.
  return std::nullopt;
}

}  // namespace zelvo::shell
