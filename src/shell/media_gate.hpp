// The preview server's connections, from their accept to their end. The listening socket is
// the server's own rather than libsoup's: libsoup stops listening for good at the first failed
// accept (as when the process is out of descriptors), it has no limit on connections or on the
// time a request may take, and it reads any request body whole into memory. So a connection
// stays the gate's own until its request head has arrived: the gate reads the head into a
// buffer of its own, looking at each byte once however it arrives, and never reads past the
// head's limit. A GET or HEAD without a body then goes to libsoup, on a stream that gives the
// bytes already read first, and libsoup serves it and closes the connection; anything else the
// gate answers itself and closes. A connection libsoup holds is never closed under it, only
// shut down, so that libsoup ends it at its next read or write and closes it itself.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "base/file_descriptor.hpp"
#include "shell/glib_ref.hpp"
#include "shell/media_server.hpp"

namespace zelvo::shell {

// Lives on the server's thread, with `context` its thread-default main context, and is ended
// there, before `server`.
class MediaGate {
 public:
  // Lets connections in from `listener` (listening already, not blocking) within `limits`,
  // and hands their requests to `server`.
  MediaGate(SoupServer* server, ObjectRef<GSocket> listener, GMainContext* context,
            MediaServerLimits limits);
  // Closes the listener and the connections of its own; shuts down those libsoup holds.
  ~MediaGate();
  MediaGate(const MediaGate&) = delete;
  MediaGate& operator=(const MediaGate&) = delete;

  // The answer to `msg` (a message of the gate's server) sends the bytes of the open file
  // `fd` up to `end`: should the file become shorter than that, the answer is ended. Takes
  // over `fd`.
  static void answer_from_file(SoupServer* server, SoupServerMessage* msg, base::FileDescriptor fd,
                               std::uint64_t end);

 private:
  enum class Stage {
    Head,     // ours: waiting for the request head until `deadline`
    Refused,  // ours: answered and shut for writing; closed at `deadline`
    Answer,   // libsoup's: being answered; ended when its reader took nothing until `deadline`
    Ending,   // libsoup's: shut down, closed by libsoup at its next turn
  };
  struct Connection;
  using Entry = std::list<Connection>::iterator;
  struct Connection {
    MediaGate* gate;
    ObjectRef<GSocket> socket;
    ObjectRef<GSocketAddress> remote;  // identifies the connection in libsoup's signals
    Stage stage;
    gint64 deadline;  // monotonic microseconds
    Entry self{};     // where it is in `open_`
    // Head: what has arrived of the head, and how far it has been looked at.
    SourceRef watch{};        // more bytes arrived
    SourceRef pause{};        // the head came in pieces: read on after a pause
    std::string head{};       // the bytes read, at most kRequestHeadLimit + 1
    std::size_t scanned = 0;  // bytes of `head` looked at
    std::size_t line = 0;     // where the line being scanned starts
    bool started = false;     // a line that is not empty (the request line) has ended
    // Answer: what the reader has not taken yet, in the socket's send queue, at the last tick.
    int unsent = -1;
    // Answer: the file the answer is sent from, if any, and the size it must keep.
    base::FileDescriptor file{};
    std::uint64_t file_end = 0;
  };

  void watch_listener();
  static gboolean on_incoming(GSocket*, GIOCondition, gpointer data);
  static gboolean on_resume(gpointer data);
  void admit(ObjectRef<GSocket> socket);
  void forget_closed();
  bool close_longest_waiting();
  void close_ours(Entry it);
  void watch_head(Connection& c);
  static gboolean on_head_bytes(GSocket*, GIOCondition, gpointer data);
  static gboolean on_head_pause(gpointer data);
  bool read_head(Entry it);
  static bool head_ended(Connection& c);
  void refuse(Connection& c, unsigned status);
  void hand_to_libsoup(Connection& c);
  static void end_answer(Connection& c);
  static void check_answer(Connection& c, gint64 now, std::chrono::milliseconds stall);
  Connection* find(SoupServerMessage* msg);
  static void on_request_started(SoupServer* server, SoupServerMessage* msg, gpointer);
  static void on_request_ended(SoupServer* server, SoupServerMessage* msg, gpointer aborted);
  static void on_progress(SoupServerMessage* msg, guint, gpointer server);
  void keep_time();
  static gboolean on_tick(gpointer data);

  SoupServer* server_;
  MediaServerLimits limits_;
  GMainContext* context_;
  ObjectRef<GSocket> listener_;
  SourceRef accept_source_;
  SourceRef resume_source_;
  SourceRef tick_source_;
  std::list<Connection> open_;                            // in the order they were let in
  std::array<char, kRequestHeadLimit + 1> head_bytes_{};  // what one read of a head takes
};

}  // namespace zelvo::shell
