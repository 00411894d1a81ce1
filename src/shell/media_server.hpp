// The local-file URL for previews: a loopback HTTP server that answers
// http://127.0.0.1:PORT/<token>/<percent-encoded path> with the bytes of an audio file, byte
// ranges included, so that the page's audio element can play and seek. The web view's media
// player refuses custom schemes, hence plain HTTP on the loopback address with a secret token.
// Any local process can connect, so what one client can hold is bounded: connections, the
// time a request may take to arrive, the time an answer may wait for its reader, and the bytes
// read from it (a request head, never a body). The server runs on a thread of its own, so that
// nothing a client does can delay the window's main loop and the commands it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::shell {

// 128 random bits from the kernel as 32 hex digits: the secret of the preview URLs and of the
// bridge.
std::expected<std::string, std::string> random_token();

// The eight audio extensions a preview may open, compared in lower case.
bool is_audio_extension(std::string_view extension);

// The file a request path names: "/<token>/<absolute path>", the path as decoded from the URL
// (once), with the right token, resolved to a regular file whose name ends in an audio
// extension. Nothing for anything else.
std::optional<std::string> media_file_for(std::string_view request_path, std::string_view token);

// What a Range header asks of a file of `total` bytes, by HTTP's rules: one range, its end
// clipped to the file (Part, bytes first..last); a start past the end (Unsatisfiable); or a
// header to ignore, several ranges included (Whole).
struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable } kind;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
ByteRange parse_byte_range(std::string_view header, std::uint64_t total);

// The most a request head may take; a head that has not ended within it is refused.
inline constexpr std::size_t kRequestHeadLimit = 16 * 1024;

// What the start of a connection's bytes says about its request, before anything is read
// from it: whether its head has ended, and whether it may be served. Only a GET or a HEAD
// without a body is served; the server answers the others itself, with the status named
// here, and reads nothing of what follows.
struct RequestHead {
  enum class Verdict { Incomplete, Serve, Refuse } verdict;
  // Refuse: 400 (no method; the server also answers it to a head longer than
  // kRequestHeadLimit), 405 (a method other than GET and HEAD), 413 (a body)
  unsigned status = 0;
};
RequestHead check_request_head(std::string_view bytes);

// What the server lets its clients hold.
struct MediaServerLimits {
  // A request head must have arrived within this time after its connection opened; a
  // connection that waits longer is closed.
  std::chrono::milliseconds request_timeout{5000};
  // An answer whose reader takes nothing of it for this long is ended: a reader that pauses
  // is served whole, one that stopped cannot keep its connection.
  std::chrono::milliseconds stall_timeout{30000};
  // Connections open at once. A new one beyond them closes the one that has waited longest
  // for its request; when every one is being answered, the new one is closed.
  std::size_t max_connections = 64;
};

// The limits the program runs with: the connection cap is also kept to an eighth of the
// process's descriptor limit, so that the library's commands always keep descriptors.
MediaServerLimits default_media_server_limits();

class MediaServer {
 public:
  // Listens on 127.0.0.1 at a free port and serves from a thread of its own, with a main
  // context of its own. `allowed_origin` is the one origin named in
  // Access-Control-Allow-Origin.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(
      std::string allowed_origin, MediaServerLimits limits = default_media_server_limits());
  // Ends every connection and the server's thread.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT/TOKEN/"; a file's URL is this followed by its encoded path.
  const std::string& base_url() const { return base_url_; }
  const std::string& token() const { return token_; }

 private:
  MediaServer() = default;
  struct Worker;  // the server's thread and what lives on it (its connections: MediaGate)
  std::unique_ptr<Worker> worker_;
  std::string token_;
  std::string origin_;
  std::string host_;  // "127.0.0.1:PORT", the one Host header answered
  std::string base_url_;

  friend struct MediaServerAccess;
};

}  // namespace zelvo::shell
