#include "shell/media_server.hpp"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <system_error>

#include "base/product.hpp"

namespace zelvo::shell {
namespace {

// Connections the kernel queues until they are accepted: as many as it allows, so that a
// burst waits there (costing no descriptor of this process) rather than being refused.
constexpr int kListenBacklog = SOMAXCONN;
// The pause before listening again after an accept failed.
constexpr guint kAcceptRetryMs = 100;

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
  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    const auto* self = static_cast<const MediaServer*>(data);
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    // One request per connection: libsoup keeps no connection alive that it did not accept
    // itself (see Gate), and saying so lets the client open a new one for its next request
    // instead of finding this one closed.
    soup_message_headers_replace(response, "Connection", "close");
    // A page of another site can reach this port through a name of its own that resolves to
    // the loopback address; only requests addressed to the server itself are answered.
    const char* host = soup_message_headers_get_one(request, "Host");
    if (host == nullptr || self->host_ != host) return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", self->origin_.c_str());

    const char* method = soup_server_message_get_method(msg);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
      soup_message_headers_replace(response, "Allow", "GET, HEAD");
      return answer_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    }
    // libsoup hands over the path already percent-decoded; decoding it again would turn
    // "100%25 Pure.wav" into a broken escape and "x%2541.wav" into "xA.wav".
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    auto file = media_file_for(path != nullptr ? path : "", self->token_);
    if (!file) return answer_status(msg, SOUP_STATUS_NOT_FOUND);

    GError* error = nullptr;
    GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, &error);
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
    soup_message_headers_set_content_length(response, static_cast<goffset>(g_bytes_get_size(body)));
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
    g_bytes_unref(body);
  }
};

// Lets connections in from the listening socket and keeps them within the limits. The
// listening socket is the server's own rather than libsoup's: libsoup stops listening for
// good at the first failed accept (as when the process is out of descriptors), and it has no
// limit on connections or on the time a request may take. libsoup serves each connection
// handed to it here for one request, then closes it.
struct MediaServer::Gate {
  struct Connection {
    GSocket* socket;         // closed by libsoup when the connection ends
    GSocketAddress* remote;  // identifies the connection in libsoup's signals
    bool waiting;            // for its next request, until `deadline`
    gint64 deadline;         // monotonic microseconds
  };

  SoupServer* server = nullptr;
  MediaServerLimits limits;
  GMainContext* context = nullptr;
  GSocket* listener = nullptr;
  GSource* accept_source = nullptr;
  GSource* resume_source = nullptr;
  GSource* tick_source = nullptr;
  std::deque<Connection> open;  // in the order they were let in

  ~Gate() {
    for (GSource** source : {&accept_source, &resume_source, &tick_source}) {
      if (*source != nullptr) {
        g_source_destroy(*source);
        g_source_unref(*source);
      }
    }
    for (Connection& c : open) release(c);
    if (listener != nullptr) {
      g_socket_close(listener, nullptr);
      g_object_unref(listener);
    }
    if (context != nullptr) g_main_context_unref(context);
  }

  static void release(Connection& c) {
    g_object_unref(c.socket);
    g_object_unref(c.remote);
  }

  gint64 deadline_from_now() const {
    return g_get_monotonic_time() +
           std::chrono::duration_cast<std::chrono::microseconds>(limits.request_timeout).count();
  }

  void watch_listener() {
    accept_source = g_socket_create_source(listener, G_IO_IN, nullptr);
    g_source_set_callback(accept_source, G_SOURCE_FUNC(on_incoming), this, nullptr);
    g_source_attach(accept_source, context);
  }

  static gboolean on_incoming(GSocket*, GIOCondition, gpointer data) {
    auto* self = static_cast<Gate*>(data);
    GError* error = nullptr;
    GSocket* socket = g_socket_accept(self->listener, nullptr, &error);
    if (socket != nullptr) {
      self->admit(socket);
      return G_SOURCE_CONTINUE;
    }
    const bool nothing_pending = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_error_free(error);
    if (nothing_pending) return G_SOURCE_CONTINUE;
    // Out of descriptors, or any other failure: the connection stays queued, so waiting for
    // the socket again would spin. Listening resumes after a pause, never stops for good.
    g_source_unref(self->accept_source);
    self->accept_source = nullptr;
    self->resume_source = g_timeout_source_new(kAcceptRetryMs);
    g_source_set_callback(self->resume_source, on_resume, self, nullptr);
    g_source_attach(self->resume_source, self->context);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_resume(gpointer data) {
    auto* self = static_cast<Gate*>(data);
    g_source_unref(self->resume_source);
    self->resume_source = nullptr;
    self->watch_listener();
    return G_SOURCE_REMOVE;
  }

  // Hands a new connection to libsoup once there is room for it.
  void admit(GSocket* socket) {
    forget_closed();
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
    const bool room = open.size() < limits.max_connections || close_longest_waiting();
    if (room && local != nullptr && remote != nullptr) {
      g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
      GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
      // Recorded first: libsoup starts reading the first request, and says so, at once.
      open.push_back({G_SOCKET(g_object_ref(socket)), G_SOCKET_ADDRESS(g_object_ref(remote)), true,
                      deadline_from_now()});
      if (!soup_server_accept_iostream(server, G_IO_STREAM(stream), local, remote, nullptr)) {
        g_socket_close(socket, nullptr);
      }
      g_object_unref(stream);
      keep_time();
    } else {
      g_socket_close(socket, nullptr);
    }
    if (local != nullptr) g_object_unref(local);
    if (remote != nullptr) g_object_unref(remote);
    g_object_unref(socket);
    forget_closed();
  }

  // Connections that libsoup has closed (its answer ended it, the client went away) are no
  // longer counted.
  void forget_closed() {
    std::erase_if(open, [](Connection& c) {
      if (!g_socket_is_closed(c.socket)) return false;
      release(c);
      return true;
    });
  }

  // Closes the connection that has waited longest for its request; false when none waits.
  bool close_longest_waiting() {
    const auto oldest = std::ranges::find_if(open, [](const Connection& c) { return c.waiting; });
    if (oldest == open.end()) return false;
    // libsoup sees the socket closed at its next read and lets the connection go.
    g_socket_close(oldest->socket, nullptr);
    forget_closed();
    return true;
  }

  Connection* find(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    const auto it = std::ranges::find_if(open, [&](const Connection& c) {
      return c.remote == remote || (remote != nullptr && same_address(c.remote, remote));
    });
    return it == open.end() ? nullptr : &*it;
  }

  static bool same_address(GSocketAddress* a, GSocketAddress* b) {
    if (!G_IS_INET_SOCKET_ADDRESS(a) || !G_IS_INET_SOCKET_ADDRESS(b)) return false;
    auto* ia = G_INET_SOCKET_ADDRESS(a);
    auto* ib = G_INET_SOCKET_ADDRESS(b);
    return g_inet_socket_address_get_port(ia) == g_inet_socket_address_get_port(ib) &&
           g_inet_address_equal(g_inet_socket_address_get_address(ia),
                                g_inet_socket_address_get_address(ib));
  }

  // A request has begun to arrive, or an answer has gone out and the connection, were it kept
  // alive, waits for its next request.
  static void on_waiting(SoupServer*, SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Gate*>(data);
    if (Connection* c = self->find(msg)) {
      c->waiting = true;
      c->deadline = self->deadline_from_now();
    }
    self->keep_time();
  }

  // The request has arrived whole: from here on it is being answered.
  static void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer data) {
    if (Connection* c = static_cast<Gate*>(data)->find(msg)) c->waiting = false;
  }

  // A timer runs while connections are open and closes those that waited too long.
  void keep_time() {
    if (tick_source != nullptr || open.empty()) return;
    const auto period = std::clamp(limits.request_timeout / 4, std::chrono::milliseconds(20),
                                   std::chrono::milliseconds(1000));
    tick_source = g_timeout_source_new(static_cast<guint>(period.count()));
    g_source_set_callback(tick_source, on_tick, this, nullptr);
    g_source_attach(tick_source, context);
  }

  static gboolean on_tick(gpointer data) {
    auto* self = static_cast<Gate*>(data);
    const gint64 now = g_get_monotonic_time();
    for (Connection& c : self->open) {
      if (c.waiting && now >= c.deadline) g_socket_close(c.socket, nullptr);
    }
    self->forget_closed();
    if (!self->open.empty()) return G_SOURCE_CONTINUE;
    g_source_unref(self->tick_source);
    self->tick_source = nullptr;
    return G_SOURCE_REMOVE;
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
  self->server_ = soup_server_new("server-header", "zelvo", nullptr);
  soup_server_add_handler(self->server_, nullptr, &MediaServerAccess::handle, self.get(), nullptr);

  auto gate = std::make_unique<Gate>();
  gate->server = self->server_;
  gate->limits = limits;
  gate->limits.max_connections = std::max<std::size_t>(limits.max_connections, 1);
  gate->context = g_main_context_ref_thread_default();
  const auto fail = [](GError*& error, const char* what) {
    std::string text = error != nullptr ? error->message : what;
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  };
  GError* error = nullptr;
  gate->listener =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
  if (gate->listener == nullptr) return fail(error, "the media server has no socket");
  g_socket_set_blocking(gate->listener, FALSE);
  g_socket_set_listen_backlog(gate->listener, kListenBacklog);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  const gboolean bound = g_socket_bind(gate->listener, address, FALSE, &error);
  g_object_unref(address);
  if (!bound || !g_socket_listen(gate->listener, &error)) {
    return fail(error, "the media server cannot listen");
  }
  GSocketAddress* local = g_socket_get_local_address(gate->listener, &error);
  if (local == nullptr) return fail(error, "the media server has no port");
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);

  g_signal_connect(self->server_, "request-started", G_CALLBACK(Gate::on_waiting), gate.get());
  g_signal_connect(self->server_, "request-finished", G_CALLBACK(Gate::on_waiting), gate.get());
  g_signal_connect(self->server_, "request-read", G_CALLBACK(Gate::on_request_read), gate.get());
  gate->watch_listener();
  self->gate_ = std::move(gate);

  self->host_ = "127.0.0.1:" + std::to_string(port);
  self->base_url_ = "http://" + self->host_ + "/" + self->token_ + "/";
  return self;
}

MediaServer::~MediaServer() {
  if (server_ != nullptr && gate_ != nullptr) {
    g_signal_handlers_disconnect_by_data(server_, gate_.get());
  }
  gate_.reset();  // no further connection comes in
  if (server_ != nullptr) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

}  // namespace zelvo::shell
