#include "shell/media_gate.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

// The input that libsoup reads a connection from once the gate has read its request head: the
// bytes the gate read first, then the connection's own. Closing it closes the connection.
struct ZelvoReadAheadStream {
  GInputStream parent_instance;
  GBytes* ahead;          // what the gate read
  gsize given;            // of which libsoup has had this much
  GIOStream* connection;  // the socket's stream
};
struct ZelvoReadAheadStreamClass {
  GInputStreamClass parent_class;
};

static void zelvo_read_ahead_stream_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(ZelvoReadAheadStream, zelvo_read_ahead_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              zelvo_read_ahead_stream_pollable_init))

namespace {

ZelvoReadAheadStream* read_ahead(gpointer stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, zelvo_read_ahead_stream_get_type(),
                                    ZelvoReadAheadStream);
}

GInputStream* base_input(ZelvoReadAheadStream* self) {
  return g_io_stream_get_input_stream(self->connection);
}

// Copies what is left of the bytes read ahead; 0 when none are left.
gssize give_ahead(ZelvoReadAheadStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->ahead, &size));
  const gsize n = std::min(count, size - self->given);
  std::memcpy(buffer, data + self->given, n);
  self->given += n;
  return static_cast<gssize>(n);
}

bool has_ahead(ZelvoReadAheadStream* self) { return self->given < g_bytes_get_size(self->ahead); }

}  // namespace

static void zelvo_read_ahead_stream_init(ZelvoReadAheadStream*) {}

static void zelvo_read_ahead_stream_finalize(GObject* object) {
  ZelvoReadAheadStream* self = read_ahead(object);
  g_bytes_unref(self->ahead);
  g_object_unref(self->connection);
  G_OBJECT_CLASS(zelvo_read_ahead_stream_parent_class)->finalize(object);
}

static void zelvo_read_ahead_stream_class_init(ZelvoReadAheadStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = zelvo_read_ahead_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = [](GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                      GError** error) -> gssize {
    ZelvoReadAheadStream* self = read_ahead(stream);
    if (count == 0 || has_ahead(self)) return give_ahead(self, buffer, count);
    return g_input_stream_read(base_input(self), buffer, count, cancellable, error);
  };
  input->close_fn = [](GInputStream* stream, GCancellable* cancellable, GError** error) {
    return g_io_stream_close(read_ahead(stream)->connection, cancellable, error);
  };
}

static void zelvo_read_ahead_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = [](GPollableInputStream*) -> gboolean { return TRUE; };
  iface->is_readable = [](GPollableInputStream* stream) -> gboolean {
    ZelvoReadAheadStream* self = read_ahead(stream);
    return has_ahead(self) ||
           g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(base_input(self)));
  };
  iface->create_source = [](GPollableInputStream* stream, GCancellable* cancellable) {
    ZelvoReadAheadStream* self = read_ahead(stream);
    // Bytes read ahead are there at once.
    GSource* ready = has_ahead(self) ? g_timeout_source_new(0)
                                     : g_pollable_input_stream_create_source(
                                           G_POLLABLE_INPUT_STREAM(base_input(self)), nullptr);
    GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
    g_source_unref(ready);
    return source;
  };
  iface->read_nonblocking = [](GPollableInputStream* stream, void* buffer, gsize count,
                               GError** error) -> gssize {
    ZelvoReadAheadStream* self = read_ahead(stream);
    if (count == 0 || has_ahead(self)) return give_ahead(self, buffer, count);
    return g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(base_input(self)),
                                                    buffer, count, nullptr, error);
  };
}

namespace zelvo::shell {
namespace {

// A stream of `connection` whose input gives `ahead` first.
GIOStream* read_ahead_stream(GIOStream* connection, std::string ahead) {
  auto* input =
      static_cast<ZelvoReadAheadStream*>(g_object_new(zelvo_read_ahead_stream_get_type(), nullptr));
  auto* text = new std::string(std::move(ahead));
  input->ahead = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer t) { delete static_cast<std::string*>(t); }, text);
  input->connection = G_IO_STREAM(g_object_ref(connection));
  GIOStream* stream =
      g_simple_io_stream_new(G_INPUT_STREAM(input), g_io_stream_get_output_stream(connection));
  g_object_unref(input);
  return stream;
}

// The pause before listening again after an accept failed.
constexpr guint kAcceptRetryMs = 100;
// The pause before the rest of a head that came in pieces is read: a client that sends its
// head a byte at a time wakes the server a hundred times a second at most, not at every byte.
constexpr guint kHeadPauseMs = 10;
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
  g_signal_connect(server_, "request-finished", G_CALLBACK(on_request_ended), nullptr);
  g_signal_connect(server_, "request-aborted", G_CALLBACK(on_request_ended), GINT_TO_POINTER(1));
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
    open_.back().self = std::prev(open_.end());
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

// Wakes whenever bytes of the head arrive (or the client ends), until the head is whole.
void MediaGate::watch_head(Connection& c) {
  c.watch = attach_source(g_socket_create_source(c.socket.get(), G_IO_IN, nullptr),
                          G_SOURCE_FUNC(on_head_bytes), &c, context_);
}

gboolean MediaGate::on_head_bytes(GSocket*, GIOCondition, gpointer data) {
  auto& c = *static_cast<Connection*>(data);
  // Once the head is dealt with, the watch has been ended (and `c` may be gone).
  if (!c.gate->read_head(c.self)) return G_SOURCE_REMOVE;
  c.watch.reset();  // removed by returning G_SOURCE_REMOVE anyway
  c.pause = attach_source(g_timeout_source_new(kHeadPauseMs), on_head_pause, &c, c.gate->context_);
  return G_SOURCE_REMOVE;
}

gboolean MediaGate::on_head_pause(gpointer data) {
  auto& c = *static_cast<Connection*>(data);
  c.pause.reset();  // removed by returning G_SOURCE_REMOVE anyway
  c.gate->watch_head(c);
  return G_SOURCE_REMOVE;
}

// Reads what has arrived of the head, never past its limit, and looks at the new bytes only:
// however the head is cut into segments, each byte costs the same. True while the head is
// still awaited.
bool MediaGate::read_head(Entry it) {
  Connection& c = *it;
  const ssize_t got = recv(g_socket_get_fd(c.socket.get()), head_bytes_.data(),
                           kRequestHeadLimit + 1 - c.head.size(), MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  // Readable with nothing: the client ended its side, or the connection failed.
  if (got <= 0) {
    close_ours(it);
    return false;
  }
  c.head.append(head_bytes_.data(), static_cast<std::size_t>(got));
  if (!head_ended(c)) {
    if (c.head.size() <= kRequestHeadLimit) return true;
    refuse(c, SOUP_STATUS_BAD_REQUEST);
    return false;
  }
  const RequestHead head = check_request_head(c.head);
  switch (head.verdict) {
    case RequestHead::Verdict::Incomplete:  // not reached: the head has ended
      return true;
    case RequestHead::Verdict::Refuse:
      refuse(c, head.status);
      return false;
    case RequestHead::Verdict::Serve:
      hand_to_libsoup(c);
      return false;
  }
  return false;
}

// Whether the bytes not looked at yet end the head: the empty line after the request line
// (empty lines before it do not count, as for check_request_head). Lines end in LF or CRLF.
bool MediaGate::head_ended(Connection& c) {
  const std::string_view bytes = c.head;
  for (; c.scanned < bytes.size(); ++c.scanned) {
    if (bytes[c.scanned] != '\n') continue;
    std::size_t length = c.scanned - c.line;
    if (length > 0 && bytes[c.scanned - 1] == '\r') --length;
    c.line = c.scanned + 1;
    if (length > 0) {
      c.started = true;
    } else if (c.started) {
      ++c.scanned;
      return true;
    }
  }
  return false;
}

// Answers at once, reading nothing more. The connection is shut for writing, so the client
// sees the answer end, and closed a moment later: closed at once with bytes of the client
// unread, the kernel would reset it, and the reset could overtake the answer.
void MediaGate::refuse(Connection& c, unsigned status) {
  c.watch.reset();
  c.head = std::string();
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

// Libsoup reads the request from the bytes the gate has read, then from the socket.
void MediaGate::hand_to_libsoup(Connection& c) {
  c.watch.reset();
  c.stage = Stage::Answer;
  c.deadline = from_now(limits_.stall_timeout);
  const ObjectRef<GSocketAddress> local(g_socket_get_local_address(c.socket.get(), nullptr));
  const ObjectRef<GSocketConnection> connection(
      g_socket_connection_factory_create_connection(c.socket.get()));
  const ObjectRef<GIOStream> stream(
      read_ahead_stream(G_IO_STREAM(connection.get()), std::exchange(c.head, std::string())));
  // Libsoup may answer and close the connection before this returns; `c` stays valid (only
  // the gate forgets connections).
  if (!local ||
      !soup_server_accept_iostream(server_, stream.get(), local.get(), c.remote.get(), nullptr)) {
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
    return (c.stage == Stage::Answer || c.stage == Stage::Ending) &&
           (c.remote.get() == remote ||
            (remote != nullptr && same_address(c.remote.get(), remote)));
  });
  return it == open_.end() ? nullptr : &*it;
}

// Every write of an answer's body is its reader's progress (there was room for it because the
// reader took bytes); so is any shrinking of the socket's send queue, which the timer watches
// (see check_answer). The message may outlive the gate (the server ends after it), so it
// finds the gate through the server each time.
void MediaGate::on_request_started(SoupServer* server, SoupServerMessage* msg, gpointer) {
  g_signal_connect_object(msg, "wrote-body-data", G_CALLBACK(on_progress), server,
                          G_CONNECT_DEFAULT);
}

// Once libsoup has sent the whole answer, its bytes are the kernel's, and the file is no longer
// needed. An answer libsoup gave up on (its file was cut short under a write, say) is ended
// at once: libsoup closes the connection next, and were the close to queue its end behind
// the megabytes still unsent, a reader at a player's pace would wait minutes for it.
void MediaGate::on_request_ended(SoupServer* server, SoupServerMessage* msg, gpointer aborted) {
  auto* self = static_cast<MediaGate*>(g_object_get_data(G_OBJECT(server), kGateKey));
  if (self == nullptr) return;
  if (Connection* c = self->find(msg)) {
    c->file.close();
    if (aborted != nullptr) end_answer(*c);
  }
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

void MediaGate::answer_from_file(SoupServer* server, SoupServerMessage* msg,
                                 base::FileDescriptor file, std::uint64_t end) {
  auto* self = static_cast<MediaGate*>(g_object_get_data(G_OBJECT(server), kGateKey));
  if (self == nullptr) return;
  if (Connection* c = self->find(msg)) {
    c->file = std::move(file);
    c->file_end = end;
  }
}

// A reader takes bytes by emptying the socket's send queue: with a large send buffer (the
// kernel grows it to megabytes), a reader at a player's pace may take for a long time before
// libsoup has room to write again, and it is never ended for that. And an answer whose file
// has become shorter than the bytes it promised is ended at once: its bytes can no longer be
// sent, and the reader would wait for them.
void MediaGate::check_answer(Connection& c, gint64 now, std::chrono::milliseconds stall) {
  int unsent = 0;
  if (ioctl(g_socket_get_fd(c.socket.get()), SIOCOUTQ, &unsent) == 0) {
    if (unsent < c.unsent) {
      c.deadline = now + std::chrono::duration_cast<std::chrono::microseconds>(stall).count();
    }
    c.unsent = unsent;
  }
  struct stat file {};
  if (c.file.get() >= 0 && fstat(c.file.get(), &file) == 0 &&
      static_cast<std::uint64_t>(file.st_size) < c.file_end) {
    end_answer(c);
  }
}

gboolean MediaGate::on_tick(gpointer data) {
  auto* self = static_cast<MediaGate*>(data);
  const gint64 now = g_get_monotonic_time();
  for (auto it = self->open_.begin(); it != self->open_.end();) {
    const auto next = std::next(it);
    if (it->stage == Stage::Answer) check_answer(*it, now, self->limits_.stall_timeout);
    if (it->stage != Stage::Ending && now >= it->deadline) {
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
