// The embedded interface files: a constant table of Brotli streams keyed by "/"-prefixed paths,
// and the source the application scheme answers from (request path to key, with fallbacks).
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelvo::shell {

struct EmbeddedAsset {
  std::string_view key;         // the file's path inside the built interface, with a leading "/"
  std::string_view compressed;  // one complete Brotli stream
};

using AssetTable = std::span<const EmbeddedAsset>;

// The table compiled into the program (generated at build time from ui/dist).
AssetTable embedded_assets();

// The whole decompressed stream, or nothing when the bytes are not one valid Brotli stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// The table key a request path asks for first: without query and fragment, one trailing "/"
// removed, percent-decoded; empty means "index.html"; then one leading "/".
std::string request_key(std::string_view request_path);

// The content type served for a key, by its file extension.
std::string_view content_type_for(std::string_view key);

struct ServedAsset {
  std::string key;  // the key that was found, after fallbacks
  std::string bytes;
  std::string_view content_type;
};

class AssetSource {
 public:
  explicit AssetSource(AssetTable table);

  // The file under exactly `key`, freshly decompressed; nothing when the key is not a key.
  std::optional<std::string> get(std::string_view key) const;

  // Answers a request path: its key, else the key with ".html", else with "/index.html",
  // else "/index.html" itself. Nothing only when even the page skeleton is missing.
  std::optional<ServedAsset> serve(std::string_view request_path) const;

  std::size_t size() const { return files_.size(); }

 private:
  std::map<std::string_view, std::string_view, std::less<>> files_;
};

}  // namespace zelvo::shell
