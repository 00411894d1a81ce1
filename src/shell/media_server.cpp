#include "shell/media_server.hpp"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <list>
#include <system_error>
#include <thread>

#include "base/product.hpp"

namespace zelvo::shell {
namespace {

// Connections the kernel queues until they are accepted: as many as it allows, so that a
// burst waits there (costing no descriptor of this process) rather than being refused.
constexpr int kListenBacklog = SOMAXCONN;
// The pause before listening again after an accept failed.
constexpr guint kAcceptRetryMs = 100;
// How long a refused connection stays open, unread, after its answer (see Gate::refuse).
constexpr std::chrono::milliseconds kRefusedLinger{1000};
// Where the libsoup server keeps its gate for the signals of its messages.
constexpr char kGateKey[] = "zelvo-media-gate";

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
    // One request per connection: the gate hands libsoup a connection whose request head it
    // has checked, and saying so lets the client open a new one for its next request instead
    // of finding this one closed.
    soup_message_headers_replace(response, "Connection", "close");
    // A page of another site can reach this port through a name of its own that resolves to
    // the loopback address; only requests addressed to the server itself are answered.
    const char* host = soup_message_headers_get_one(request, "Host");
    if (host == nullptr || self->host_ != host) return answer_status(msg, SOUP_STATUS_FORBIDDEN);
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", self->origin_.c_str());
    // Only a GET or HEAD without a body reaches here (see Gate).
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
// good at the first failed accept (as when the process is out of descriptors), it has no limit
// on connections or on the time a request may take, and it reads any request body whole into
// memory. So a connection stays the gate's own until its request head has arrived, looked at
// in place (peeked, never read): a GET or HEAD without a body then goes to libsoup, which
// serves it and closes the connection; anything else the gate answers itself and closes. A
// connection libsoup holds is never closed under it, only shut down, so that libsoup ends it
// at its next read or write and closes it itself.
struct MediaServer::Gate {
  enum class Stage {
    Head,     // ours: waiting for the request head until `deadline`
    Refused,  // ours: answered and shut for writing; closed at `deadline`
    Answer,   // libsoup's: being answered; ended when its reader took nothing until `deadline`
    Ending,   // libsoup's: shut down, closed by libsoup at its next turn
  };
  struct Connection {
    Gate* gate;
    GSocket* socket;
    GSocketAddress* remote;  // identifies the connection in libsoup's signals
    Stage stage;
    gint64 deadline;           // monotonic microseconds
    GSource* watch = nullptr;  // Head: more bytes of the head arrived
    std::size_t seen = 0;      // Head: bytes of the head looked at so far
  };

  SoupServer* server = nullptr;
  MediaServerLimits limits;
  GMainContext* context = nullptr;
  GSocket* listener = nullptr;
  GSource* accept_source = nullptr;
  GSource* resume_source = nullptr;
  GSource* tick_source = nullptr;
  std::list<Connection> open;  // in the order they were let in
  std::array<char, kRequestHeadLimit + 1> head_bytes{};

  ~Gate() {
    for (GSource** source : {&accept_source, &resume_source, &tick_source}) drop_source(*source);
    while (!open.empty()) {
      Connection& c = open.front();
      if (c.stage == Stage::Head || c.stage == Stage::Refused) {
        close_ours(open.begin());
      } else {
        end_answer(c);
        release(open.begin());
      }
    }
    if (listener != nullptr) {
      g_socket_close(listener, nullptr);
      g_object_unref(listener);
    }
  }

  static void drop_source(GSource*& source) {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }

  void release(std::list<Connection>::iterator it) {
    drop_source(it->watch);
    g_object_unref(it->socket);
    g_object_unref(it->remote);
    open.erase(it);
  }

  // Only for connections libsoup never had: nothing else polls their sockets.
  void close_ours(std::list<Connection>::iterator it) {
    drop_source(it->watch);
    g_socket_close(it->socket, nullptr);
    release(it);
  }

  // Libsoup sees the connection end at its next read or write, and closes it. What the reader
  // never took is dropped rather than kept in the kernel for it.
  static void end_answer(Connection& c) {
    if (c.stage == Stage::Ending) return;
    const linger now{1, 0};
    setsockopt(g_socket_get_fd(c.socket), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    g_socket_shutdown(c.socket, TRUE, TRUE, nullptr);
    c.stage = Stage::Ending;
  }

  static gint64 from_now(std::chrono::milliseconds span) {
    return g_get_monotonic_time() +
           std::chrono::duration_cast<std::chrono::microseconds>(span).count();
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

  // Keeps a new connection once there is room for it, and waits for its request head.
  void admit(GSocket* socket) {
    forget_closed();
    GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
    const bool room = open.size() < limits.max_connections || close_longest_waiting();
    if (room && remote != nullptr) {
      g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
      open.push_back({this, socket, remote, Stage::Head, from_now(limits.request_timeout)});
      watch_head(open.back());
      keep_time();
    } else {
      g_socket_close(socket, nullptr);
      g_object_unref(socket);
      if (remote != nullptr) g_object_unref(remote);
    }
  }

  // Connections that libsoup has closed (its answer ended it, the client went away) are no
  // longer counted.
  void forget_closed() {
    for (auto it = open.begin(); it != open.end();) {
      const auto next = std::next(it);
      if ((it->stage == Stage::Answer || it->stage == Stage::Ending) &&
          g_socket_is_closed(it->socket)) {
        release(it);
      }
      it = next;
    }
  }

  // Closes the connection of ours that has waited longest; false when there is none.
  bool close_longest_waiting() {
    const auto oldest = std::ranges::find_if(open, [](const Connection& c) {
      return c.stage == Stage::Head || c.stage == Stage::Refused;
    });
    if (oldest == open.end()) return false;
    close_ours(oldest);
    return true;
  }

  // Wakes when the socket holds more than the bytes already looked at (or has ended).
  void watch_head(Connection& c) {
    const int more = static_cast<int>(c.seen) + 1;
    setsockopt(g_socket_get_fd(c.socket), SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
    c.watch = g_socket_create_source(c.socket, G_IO_IN, nullptr);
    g_source_set_callback(c.watch, G_SOURCE_FUNC(on_head_bytes), &c, nullptr);
    g_source_attach(c.watch, context);
  }

  static gboolean on_head_bytes(GSocket*, GIOCondition, gpointer data) {
    auto& c = *static_cast<Connection*>(data);
    Gate& gate = *c.gate;
    const auto it = std::ranges::find_if(gate.open, [&](const Connection& o) { return &o == &c; });
    g_source_unref(c.watch);  // removed by returning G_SOURCE_REMOVE
    c.watch = nullptr;
    gate.look_at_head(it);
    return G_SOURCE_REMOVE;
  }

  void look_at_head(std::list<Connection>::iterator it) {
    Connection& c = *it;
    const ssize_t got = recv(g_socket_get_fd(c.socket), head_bytes.data(), head_bytes.size(),
                             MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return watch_head(c);
    }
    // Readable with nothing new: the client ended its side, or the connection failed.
    if (got <= 0 || static_cast<std::size_t>(got) == c.seen) return close_ours(it);
    c.seen = static_cast<std::size_t>(got);
    const RequestHead head = check_request_head(std::string_view(head_bytes.data(), c.seen));
    switch (head.verdict) {
      case RequestHead::Verdict::Incomplete:
        if (c.seen > kRequestHeadLimit) return refuse(c, SOUP_STATUS_BAD_REQUEST);
        return watch_head(c);
      case RequestHead::Verdict::Refuse:
        return refuse(c, head.status);
      case RequestHead::Verdict::Serve:
        return hand_to_libsoup(c);
    }
  }

  // Answers at once, reading nothing more. The connection is shut for writing, so the client
  // sees the answer end, and closed a moment later: closed at once with bytes of the client
  // unread, the kernel would reset it, and the reset could overtake the answer.
  void refuse(Connection& c, unsigned status) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                         soup_status_get_phrase(status) +
                         "\r\nServer: zelvo\r\nConnection: close\r\nContent-Length: 0\r\n";
    if (status == SOUP_STATUS_METHOD_NOT_ALLOWED) answer += "Allow: GET, HEAD\r\n";
    answer += "\r\n";
    // A new connection's send buffer is empty: the few bytes go at once or not at all.
    g_socket_send_with_blocking(c.socket, answer.data(), answer.size(), FALSE, nullptr, nullptr);
    g_socket_shutdown(c.socket, FALSE, TRUE, nullptr);
    c.stage = Stage::Refused;
    c.deadline = from_now(std::min(limits.request_timeout, kRefusedLinger));
  }

  void hand_to_libsoup(Connection& c) {
    const int one = 1;
    setsockopt(g_socket_get_fd(c.socket), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    c.stage = Stage::Answer;
    c.deadline = from_now(limits.stall_timeout);
    GSocketAddress* local = g_socket_get_local_address(c.socket, nullptr);
    GSocketConnection* stream = g_socket_connection_factory_create_connection(c.socket);
    // Libsoup may answer and close the connection before this returns; `c` stays valid (only
    // the gate forgets connections).
    if (local == nullptr ||
        !soup_server_accept_iostream(server, G_IO_STREAM(stream), local, c.remote, nullptr)) {
      end_answer(c);
      g_socket_close(c.socket, nullptr);
    }
    g_object_unref(stream);
    if (local != nullptr) g_object_unref(local);
  }

  Connection* find(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    const auto it = std::ranges::find_if(open, [&](const Connection& c) {
      return c.stage == Stage::Answer &&
             (c.remote == remote || (remote != nullptr && same_address(c.remote, remote)));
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

  // Every write of an answer's body is its reader's progress. The message may outlive the
  // gate (the server ends after it), so it finds the gate through the server each time.
  static void on_request_started(SoupServer* server, SoupServerMessage* msg, gpointer) {
    g_signal_connect_object(msg, "wrote-body-data", G_CALLBACK(on_progress), server,
                            G_CONNECT_DEFAULT);
  }

  static void on_progress(SoupServerMessage* msg, guint, gpointer server) {
    auto* self = static_cast<Gate*>(g_object_get_data(G_OBJECT(server), kGateKey));
    if (self == nullptr) return;
    if (Connection* c = self->find(msg)) c->deadline = from_now(self->limits.stall_timeout);
  }

  // A timer runs while connections are open and ends those past their deadline.
  void keep_time() {
    if (tick_source != nullptr || open.empty()) return;
    const auto shortest = std::min({limits.request_timeout, limits.stall_timeout, kRefusedLinger});
    const auto period =
        std::clamp(shortest / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
    tick_source = g_timeout_source_new(static_cast<guint>(period.count()));
    g_source_set_callback(tick_source, on_tick, this, nullptr);
    g_source_attach(tick_source, context);
  }

  static gboolean on_tick(gpointer data) {
    auto* self = static_cast<Gate*>(data);
    const gint64 now = g_get_monotonic_time();
    for (auto it = self->open.begin(); it != self->open.end();) {
      const auto next = std::next(it);
      if (now >= it->deadline) {
        if (it->stage == Stage::Head || it->stage == Stage::Refused) {
          self->close_ours(it);
        } else {
          end_answer(*it);
        }
      }
      it = next;
    }
    self->forget_closed();
    if (!self->open.empty()) return G_SOURCE_CONTINUE;
    g_source_unref(self->tick_source);
    self->tick_source = nullptr;
    return G_SOURCE_REMOVE;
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
  GSocket* listener =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error);
  const auto fail = [&](const char* what) {
    std::string text = error != nullptr ? error->message : what;
    g_clear_error(&error);
    if (listener != nullptr) g_object_unref(listener);
    return std::unexpected(std::move(text));
  };
  if (listener == nullptr) return fail("the media server has no socket");
  g_socket_set_blocking(listener, FALSE);
  g_socket_set_listen_backlog(listener, kListenBacklog);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  const gboolean bound = g_socket_bind(listener, address, FALSE, &error);
  g_object_unref(address);
  if (!bound || !g_socket_listen(listener, &error)) return fail("the media server cannot listen");
  GSocketAddress* local = g_socket_get_local_address(listener, &error);
  if (local == nullptr) return fail("the media server has no port");
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
  g_object_unref(local);
  self->host_ = "127.0.0.1:" + std::to_string(port);
  self->base_url_ = "http://" + self->host_ + "/" + self->token_ + "/";

  self->worker_ = std::make_unique<Worker>();
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  self->worker_->thread = std::thread([media = self.get(), listener, limits, &ready] {
    pthread_setname_np(pthread_self(), "zelvo previews");
    GMainContext* context = media->worker_->context;
    g_main_context_push_thread_default(context);
    SoupServer* server = soup_server_new("server-header", "zelvo", nullptr);
    soup_server_add_handler(server, nullptr, &MediaServerAccess::handle, media, nullptr);
    auto gate = std::make_unique<Gate>();
    gate->server = server;
    gate->limits = limits;
    gate->context = context;
    gate->listener = listener;
    g_object_set_data(G_OBJECT(server), kGateKey, gate.get());
    g_signal_connect(server, "request-started", G_CALLBACK(Gate::on_request_started), nullptr);
    gate->watch_listener();
    ready.set_value();

    g_main_loop_run(media->worker_->loop);

    g_object_set_data(G_OBJECT(server), kGateKey, nullptr);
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
