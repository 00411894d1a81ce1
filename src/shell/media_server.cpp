#include "shell/media_server.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "base/product.hpp"
#include "shell/glib_ref.hpp"
#include "shell/media_gate.hpp"

namespace zelvo::shell {
namespace {

// Connections the kernel queues until they are accepted: as many as it allows, so that a
// burst waits there (costing no descriptor of this process) rather than being refused.
constexpr int kListenBacklog = SOMAXCONN;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string extension_of(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return lower_ascii(ext);
}

std::string_view audio_type(std::string_view extension) {
  for (const base::AudioFormat& format : base::kAudioFormats) {
    if (format.extension == extension) return format.media_type;
  }
  return "application/octet-stream";
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A run of digits; a value past 64 bits saturates (it lies past any file's end anyway).
std::optional<std::uint64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

void answer_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
}

}  // namespace

struct MediaServerAccess {
  static void handle(SoupServer* server, SoupServerMessage* msg, const char*, GHashTable*,
                     gpointer data) {
    const auto* self = static_cast<const MediaServer*>(data);
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    // One request per connection: the gate hands libsoup a connection whose request head it
    // has checked, and saying so lets the client open a new one for its next request instead
    // of finding this one closed.
    soup_message_headers_replace(response, "Connection", "close");
    // A page of another site can reach this port through a name of its own that resolves to
    // the loopback address; only requests addressed to the server itself are answered.
    const char* host = soup_message_headers_get_one(request, "Host");
    if (host == nullptr || self->host_ != host) return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", self->origin_.c_str());
    // Only a GET or HEAD without a body reaches here (see MediaGate).
    // libsoup hands over the path already percent-decoded; decoding it again would turn
    // "100%25 Pure.wav" into a broken escape and "x%2541.wav" into "xA.wav".
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    auto file = media_file_for(path != nullptr ? path : "", self->token_);
    if (!file) return answer_status(msg, SOUP_STATUS_NOT_FOUND);

    // The descriptor stays open while the answer is sent, so that the gate can see the file
    // become shorter than the answer (see MediaGate::answer_from_file).
    base::FileDescriptor fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
    GError* error = nullptr;
    GMappedFile* mapped =
        fd.get() >= 0 ? g_mapped_file_new_from_fd(fd.get(), FALSE, &error) : nullptr;
    if (mapped == nullptr) {
      g_clear_error(&error);
      return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    }
    GBytes* whole = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);
    const auto total = static_cast<std::uint64_t>(g_bytes_get_size(whole));

    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    soup_message_headers_set_content_type(
        response, std::string(audio_type(extension_of(*file))).c_str(), nullptr);

    const char* range_header = soup_message_headers_get_one(request, "Range");
    const ByteRange range = range_header != nullptr ? parse_byte_range(range_header, total)
                                                    : ByteRange{ByteRange::Kind::Whole};
    // libsoup would otherwise answer a Range header itself once the handler answers 200, with
    // a multipart body under the whole file's Content-Length.
    soup_message_headers_remove(request, "Range");
    GBytes* body = nullptr;
    switch (range.kind) {
      case ByteRange::Kind::Unsatisfiable:
        g_bytes_unref(whole);
        soup_message_headers_replace(response, "Content-Range",
                                     ("bytes */" + std::to_string(total)).c_str());
        return answer_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
      case ByteRange::Kind::Part:
        body = g_bytes_new_from_bytes(whole, static_cast<gsize>(range.first),
                                      static_cast<gsize>(range.last - range.first + 1));
        soup_message_headers_set_content_range(response, static_cast<goffset>(range.first),
                                               static_cast<goffset>(range.last),
                                               static_cast<goffset>(total));
        answer_status(msg, SOUP_STATUS_PARTIAL_CONTENT);
        break;
      case ByteRange::Kind::Whole:
        body = g_bytes_ref(whole);
        answer_status(msg, SOUP_STATUS_OK);
        break;
    }
    g_bytes_unref(whole);
    const std::uint64_t end = range.kind == ByteRange::Kind::Part ? range.last + 1 : total;
    MediaGate::answer_from_file(server, msg, std::move(fd), end);
    soup_message_headers_set_content_length(response, static_cast<goffset>(g_bytes_get_size(body)));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
    g_bytes_unref(body);
  }
};

// The server's thread, its main context, and the libsoup server that lives there.
struct MediaServer::Worker {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;

  ~Worker() {
    if (thread.joinable()) {
      // Quit from inside the loop: a quit before the loop runs would be lost.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          +[](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(quit, context);
      g_source_unref(quit);
      thread.join();
    }
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
};

ByteRange parse_byte_range(std::string_view header, std::uint64_t total) {
  constexpr ByteRange kWhole{ByteRange::Kind::Whole};
  constexpr ByteRange kUnsatisfiable{ByteRange::Kind::Unsatisfiable};
  const auto equals = header.find('=');
  if (equals == std::string_view::npos ||
      lower_ascii(trim_ows(header.substr(0, equals))) != "bytes") {
    return kWhole;
  }
  std::string_view set = header.substr(equals + 1);
  // Several ranges are answered with the whole file, which HTTP allows and players never need.
  if (set.find(',') != std::string_view::npos) return kWhole;
  set = trim_ows(set);
  const auto dash = set.find('-');
  if (dash == std::string_view::npos) return kWhole;
  const std::string_view first_text = set.substr(0, dash);
  const std::string_view last_text = set.substr(dash + 1);
  if (first_text.empty()) {  // "-N": the last N bytes
    const auto length = parse_digits(last_text);
    if (!length) return kWhole;
    if (*length == 0 || total == 0) return kUnsatisfiable;
    return {ByteRange::Kind::Part, total - std::min(*length, total), total - 1};
  }
  const auto first = parse_digits(first_text);
  if (!first) return kWhole;
  std::uint64_t last = UINT64_MAX;
  if (!last_text.empty()) {
    const auto given = parse_digits(last_text);
    if (!given || *given < *first) return kWhole;
    last = *given;
  }
  if (*first >= total) return kUnsatisfiable;
  return {ByteRange::Kind::Part, *first, std::min(last, total - 1)};
}

RequestHead check_request_head(std::string_view bytes) {
  std::size_t pos = 0;
  // The next line without its line end, or nothing when it has not ended yet.
  const auto next_line = [&]() -> std::optional<std::string_view> {
    const auto end = bytes.find('\n', pos);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    return line;
  };
  // Empty lines before the request line are to be ignored (HTTP/1.1).
  std::optional<std::string_view> request_line;
  do {
    request_line = next_line();
    if (!request_line) return {RequestHead::Verdict::Incomplete};
  } while (request_line->empty());

  bool body = false;
  for (;;) {
    const auto line = next_line();
    if (!line) return {RequestHead::Verdict::Incomplete};
    if (line->empty()) break;
    // Names are compared trimmed, folded lines included: whatever libsoup could take for a
    // body's header counts as one.
    const auto colon = line->find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower_ascii(trim_ows(line->substr(0, colon)));
    const std::string_view value = trim_ows(line->substr(colon + 1));
    if (name == "transfer-encoding" || (name == "content-length" && value != "0")) body = true;
  }
  const auto space = request_line->find(' ');
  if (space == 0 || space == std::string_view::npos) {
    return {RequestHead::Verdict::Refuse, SOUP_STATUS_BAD_REQUEST};
  }
  const std::string_view method = request_line->substr(0, space);
  if (method != "GET" && method != "HEAD") {
    return {RequestHead::Verdict::Refuse, SOUP_STATUS_METHOD_NOT_ALLOWED};
  }
  if (body) return {RequestHead::Verdict::Refuse, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE};
  return {RequestHead::Verdict::Serve};
}

std::expected<std::string, std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

bool is_audio_extension(std::string_view extension) {
  const std::string lower = lower_ascii(extension);
  return std::ranges::any_of(base::kAudioFormats, [&](const base::AudioFormat& format) {
    return format.extension == lower;
  });
}

std::optional<std::string> media_file_for(std::string_view request_path, std::string_view token) {
  // "/" TOKEN "/" ABSOLUTE-PATH
  if (request_path.size() < token.size() + 2 || request_path[0] != '/') return std::nullopt;
  if (token.empty() || request_path.substr(1, token.size()) != token) return std::nullopt;
  if (request_path[token.size() + 1] != '/') return std::nullopt;
  const std::string_view name = request_path.substr(token.size() + 2);
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path path(name);
  if (!path.is_absolute()) return std::nullopt;

  // The file itself, through any links, must be a regular audio file.
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec) || ec) return std::nullopt;
  if (!is_audio_extension(extension_of(path)) || !is_audio_extension(extension_of(real))) {
    return std::nullopt;
  }
  return real.string();
}

MediaServerLimits default_media_server_limits() {
  MediaServerLimits limits;
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    limits.max_connections =
        std::clamp<std::size_t>(descriptors.rlim_cur / 8, 1, limits.max_connections);
  }
  return limits;
}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(
    std::string allowed_origin, MediaServerLimits limits) {
  auto token = random_token();
  if (!token) return std::unexpected(token.error());
  std::unique_ptr<MediaServer> self(new MediaServer());
  self->token_ = std::move(*token);
  self->origin_ = std::move(allowed_origin);
  limits.max_connections = std::max<std::size_t>(limits.max_connections, 1);

  GError* error = nullptr;
  ObjectRef<GSocket> listener(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error));
  const auto fail = [&](const char* what) {
    std::string text = error != nullptr ? error->message : what;
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  };
  if (!listener) return fail("the media server has no socket");
  g_socket_set_blocking(listener.get(), FALSE);
  g_socket_set_listen_backlog(listener.get(), kListenBacklog);
  const ObjectRef<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const ObjectRef<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), 0));
  if (!g_socket_bind(listener.get(), address.get(), FALSE, &error) ||
      !g_socket_listen(listener.get(), &error)) {
    return fail("the media server cannot listen");
  }
  const ObjectRef<GSocketAddress> local(g_socket_get_local_address(listener.get(), &error));
  if (!local) return fail("the media server has no port");
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
  self->host_ = "127.0.0.1:" + std::to_string(port);
  self->base_url_ = "http://" + self->host_ + "/" + self->token_ + "/";

  self->worker_ = std::make_unique<Worker>();
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  self->worker_->thread =
      std::thread([media = self.get(), listener = std::move(listener), limits, &ready]() mutable {
        pthread_setname_np(pthread_self(), "zelvo previews");
        GMainContext* context = media->worker_->context;
        g_main_context_push_thread_default(context);
        SoupServer* server = soup_server_new("server-header", "zelvo", nullptr);
        soup_server_add_handler(server, nullptr, &MediaServerAccess::handle, media, nullptr);
        auto gate = std::make_unique<MediaGate>(server, std::move(listener), context, limits);
        ready.set_value();

        g_main_loop_run(media->worker_->loop);

        gate.reset();  // its own connections closed, libsoup's shut down
        soup_server_disconnect(server);
        g_object_unref(server);
        g_main_context_pop_thread_default(context);
      });
  started.wait();
  return self;
}

MediaServer::~MediaServer() { worker_.reset(); }

}  // namespace zelvo::shell
