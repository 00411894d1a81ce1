#include "shell/media_gate.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

namespace zelvo::shell {
namespace {

// The pause before listening again after an accept failed.
constexpr guint kAcceptRetryMs = 100;
// How long a refused connection stays open, unread, after its answer (see MediaGate::refuse).
constexpr std::chrono::milliseconds kRefusedLinger{1000};
// Where the libsoup server keeps its gate for the signals of its messages.
constexpr char kGateKey[] = "zelvo-media-gate";

gint64 from_now(std::chrono::milliseconds span) {
  return g_get_monotonic_time() +
         std::chrono::duration_cast<std::chrono::microseconds>(span).count();
}

bool same_address(GSocketAddress* a, GSocketAddress* b) {
  if (!G_IS_INET_SOCKET_ADDRESS(a) || !G_IS_INET_SOCKET_ADDRESS(b)) return false;
  auto* ia = G_INET_SOCKET_ADDRESS(a);
  auto* ib = G_INET_SOCKET_ADDRESS(b);
  return g_inet_socket_address_get_port(ia) == g_inet_socket_address_get_port(ib) &&
         g_inet_address_equal(g_inet_socket_address_get_address(ia),
                              g_inet_socket_address_get_address(ib));
}

}  // namespace

MediaGate::MediaGate(SoupServer* server, ObjectRef<GSocket> listener, GMainContext* context,
                     MediaServerLimits limits)
    : server_(server), limits_(limits), context_(context), listener_(std::move(listener)) {
  g_object_set_data(G_OBJECT(server_), kGateKey, this);
  g_signal_connect(server_, "request-started", G_CALLBACK(on_request_started), nullptr);
  watch_listener();
}

MediaGate::~MediaGate() {
  // Messages may outlive the gate; from here on their signals find no gate.
  g_object_set_data(G_OBJECT(server_), kGateKey, nullptr);
  for (SourceRef* source : {&accept_source_, &resume_source_, &tick_source_}) source->reset();
  while (!open_.empty()) {
    Connection& c = open_.front();
    if (c.stage == Stage::Head || c.stage == Stage::Refused) {
      close_ours(open_.begin());
    } else {
      end_answer(c);
      open_.pop_front();
    }
  }
  if (listener_) g_socket_close(listener_.get(), nullptr);
}

void MediaGate::watch_listener() {
  accept_source_ = attach_source(g_socket_create_source(listener_.get(), G_IO_IN, nullptr),
                                 G_SOURCE_FUNC(on_incoming), this, context_);
}

gboolean MediaGate::on_incoming(GSocket*, GIOCondition, gpointer data) {
  auto* self = static_cast<MediaGate*>(data);
  GError* error = nullptr;
  ObjectRef<GSocket> socket(g_socket_accept(self->listener_.get(), nullptr, &error));
  if (socket) {
    self->admit(std::move(socket));
    return G_SOURCE_CONTINUE;
  }
  const bool nothing_pending = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
  g_error_free(error);
  if (nothing_pending) return G_SOURCE_CONTINUE;
  // Out of descriptors, or any other failure: the connection stays queued, so waiting for
  // the socket again would spin. Listening resumes after a pause, never stops for good.
  self->accept_source_.reset();  // removed by returning G_SOURCE_REMOVE anyway
  self->resume_source_ =
      attach_source(g_timeout_source_new(kAcceptRetryMs), on_resume, self, self->context_);
  return G_SOURCE_REMOVE;
}

gboolean MediaGate::on_resume(gpointer data) {
  auto* self = static_cast<MediaGate*>(data);
  self->resume_source_.reset();
  self->watch_listener();
  return G_SOURCE_REMOVE;
}

// Keeps a new connection once there is room for it, and waits for its request head.
void MediaGate::admit(ObjectRef<GSocket> socket) {
  forget_closed();
  ObjectRef<GSocketAddress> remote(g_socket_get_remote_address(socket.get(), nullptr));
  const bool room = open_.size() < limits_.max_connections || close_longest_waiting();
  if (room && remote) {
    g_socket_set_option(socket.get(), IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    open_.push_back({this, std::move(socket), std::move(remote), Stage::Head,
                     from_now(limits_.request_timeout)});
    watch_head(open_.back());
    keep_time();
  } else {
    g_socket_close(socket.get(), nullptr);
  }
}

// Connections that libsoup has closed (its answer ended it, the client went away) are no
// longer counted.
void MediaGate::forget_closed() {
  std::erase_if(open_, [](const Connection& c) {
    return (c.stage == Stage::Answer || c.stage == Stage::Ending) &&
           g_socket_is_closed(c.socket.get());
  });
}

// Closes the connection of ours that has waited longest; false when there is none.
bool MediaGate::close_longest_waiting() {
  const auto oldest = std::ranges::find_if(open_, [](const Connection& c) {
    return c.stage == Stage::Head || c.stage == Stage::Refused;
  });
  if (oldest == open_.end()) return false;
  close_ours(oldest);
  return true;
}

// Only for connections libsoup never had: nothing else polls their sockets.
void MediaGate::close_ours(Entry it) {
  it->watch.reset();
  g_socket_close(it->socket.get(), nullptr);
  open_.erase(it);
}

// Wakes when the socket holds more than the bytes already looked at (or has ended).
void MediaGate::watch_head(Connection& c) {
  const int more = static_cast<int>(c.seen) + 1;
  setsockopt(g_socket_get_fd(c.socket.get()), SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
  c.watch = attach_source(g_socket_create_source(c.socket.get(), G_IO_IN, nullptr),
                          G_SOURCE_FUNC(on_head_bytes), &c, context_);
}

gboolean MediaGate::on_head_bytes(GSocket*, GIOCondition, gpointer data) {
  auto& c = *static_cast<Connection*>(data);
  MediaGate& gate = *c.gate;
  const auto it = std::ranges::find_if(gate.open_, [&](const Connection& o) { return &o == &c; });
  c.watch.reset();  // removed by returning G_SOURCE_REMOVE anyway
  gate.look_at_head(it);
  return G_SOURCE_REMOVE;
}

void MediaGate::look_at_head(Entry it) {
  Connection& c = *it;
  const ssize_t got = recv(g_socket_get_fd(c.socket.get()), head_bytes_.data(), head_bytes_.size(),
                           MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return watch_head(c);
  }
  // Readable with nothing new: the client ended its side, or the connection failed.
  if (got <= 0 || static_cast<std::size_t>(got) == c.seen) return close_ours(it);
  c.seen = static_cast<std::size_t>(got);
  const RequestHead head = check_request_head(std::string_view(head_bytes_.data(), c.seen));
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
void MediaGate::refuse(Connection& c, unsigned status) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                       "\r\nServer: zelvo\r\nConnection: close\r\nContent-Length: 0\r\n";
  if (status == SOUP_STATUS_METHOD_NOT_ALLOWED) answer += "Allow: GET, HEAD\r\n";
  answer += "\r\n";
  // A new connection's send buffer is empty: the few bytes go at once or not at all.
  g_socket_send_with_blocking(c.socket.get(), answer.data(), answer.size(), FALSE, nullptr,
                              nullptr);
  g_socket_shutdown(c.socket.get(), FALSE, TRUE, nullptr);
  c.stage = Stage::Refused;
  c.deadline = from_now(std::min(limits_.request_timeout, kRefusedLinger));
}

void MediaGate::hand_to_libsoup(Connection& c) {
  const int one = 1;
  setsockopt(g_socket_get_fd(c.socket.get()), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  c.stage = Stage::Answer;
  c.deadline = from_now(limits_.stall_timeout);
  const ObjectRef<GSocketAddress> local(g_socket_get_local_address(c.socket.get(), nullptr));
  const ObjectRef<GSocketConnection> stream(
      g_socket_connection_factory_create_connection(c.socket.get()));
  // Libsoup may answer and close the connection before this returns; `c` stays valid (only
  // the gate forgets connections).
  if (!local || !soup_server_accept_iostream(server_, G_IO_STREAM(stream.get()), local.get(),
                                             c.remote.get(), nullptr)) {
    end_answer(c);
    g_socket_close(c.socket.get(), nullptr);
  }
}

// Libsoup sees the connection end at its next read or write, and closes it. What the reader
// never took is dropped rather than kept in the kernel for it.
void MediaGate::end_answer(Connection& c) {
  if (c.stage == Stage::Ending) return;
  const linger now{1, 0};
  setsockopt(g_socket_get_fd(c.socket.get()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  g_socket_shutdown(c.socket.get(), TRUE, TRUE, nullptr);
  c.stage = Stage::Ending;
}

MediaGate::Connection* MediaGate::find(SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  const auto it = std::ranges::find_if(open_, [&](const Connection& c) {
    return c.stage == Stage::Answer &&
           (c.remote.get() == remote ||
            (remote != nullptr && same_address(c.remote.get(), remote)));
  });
  return it == open_.end() ? nullptr : &*it;
}

// Every write of an answer's body is its reader's progress. The message may outlive the
// gate (the server ends after it), so it finds the gate through the server each time.
void MediaGate::on_request_started(SoupServer* server, SoupServerMessage* msg, gpointer) {
  g_signal_connect_object(msg, "wrote-body-data", G_CALLBACK(on_progress), server,
                          G_CONNECT_DEFAULT);
}

void MediaGate::on_progress(SoupServerMessage* msg, guint, gpointer server) {
  auto* self = static_cast<MediaGate*>(g_object_get_data(G_OBJECT(server), kGateKey));
  if (self == nullptr) return;
  if (Connection* c = self->find(msg)) c->deadline = from_now(self->limits_.stall_timeout);
}

// A timer runs while connections are open and ends those past their deadline.
void MediaGate::keep_time() {
  if (tick_source_ || open_.empty()) return;
  const auto shortest = std::min({limits_.request_timeout, limits_.stall_timeout, kRefusedLinger});
  const auto period =
      std::clamp(shortest / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
  tick_source_ = attach_source(g_timeout_source_new(static_cast<guint>(period.count())), on_tick,
                               this, context_);
}

gboolean MediaGate::on_tick(gpointer data) {
  auto* self = static_cast<MediaGate*>(data);
  const gint64 now = g_get_monotonic_time();
  for (auto it = self->open_.begin(); it != self->open_.end();) {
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
  if (!self->open_.empty()) return G_SOURCE_CONTINUE;
  self->tick_source_.reset();  // removed by returning G_SOURCE_REMOVE anyway
  return G_SOURCE_REMOVE;
}

}  // namespace zelvo::shell
