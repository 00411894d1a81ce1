// The preview server's connections (media_gate.cpp), over real sockets against the server in
// a process of its own: the connection cap, the request and stall timeouts, requests refused
// unread, and a listener that outlives failed accepts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/media_server.hpp"
#include "shell/media_support.hpp"

namespace fs = std::filesystem;
using namespace zelvo::testing;
using zelvo::shell::kRequestHeadLimit;

namespace {

using Clock = std::chrono::steady_clock;

// How long any one answer of the child may take, however loaded the machine.
constexpr auto kAnswerBound = std::chrono::seconds(20);

// The preview server in a child process (media_server_child.cpp) with its own descriptor
// limit and request timeout, driven one command line at a time.
class ServerChild {
 public:
  ServerChild(int descriptor_limit, std::chrono::milliseconds request_timeout,
              std::chrono::milliseconds stall_timeout = std::chrono::seconds(30)) {
    std::signal(SIGPIPE, SIG_IGN);  // a child that died is reported, not a killed test
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, from_child[1], STDOUT_FILENO);
    const std::string limit = std::to_string(descriptor_limit);
    const std::string timeout = std::to_string(request_timeout.count());
    const std::string stall = std::to_string(stall_timeout.count());
    char* argv[] = {const_cast<char*>(ZELVO_MEDIA_SERVER_CHILD), const_cast<char*>(limit.c_str()),
                    const_cast<char*>(timeout.c_str()), const_cast<char*>(stall.c_str()), nullptr};
    if (posix_spawn(&pid_, ZELVO_MEDIA_SERVER_CHILD, &fa, nullptr, argv, ::environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    base_url_ = read_line();
    if (base_url_.starts_with("http://127.0.0.1:")) port_ = std::stoi(base_url_.substr(17));
  }
  ~ServerChild() {
    ::close(in_);  // the child ends at the end of its input
    int status = 0;
    const auto give_up = Clock::now() + kAnswerBound;
    while (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > give_up) {
        ADD_FAILURE() << "the server process did not end";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(out_);
  }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  int port() const { return port_; }
  // "/TOKEN/": a file's request target is this followed by its encoded path.
  std::string prefix() const { return base_url_.substr(base_url_.find('/', 7)); }

  std::string command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
    return read_line();
  }
  long number(const std::string& line) {
    const std::string answer = command(line);
    char* end = nullptr;
    const long value = std::strtol(answer.c_str(), &end, 10);
    EXPECT_TRUE(!answer.empty() && *end == '\0') << line << ": " << answer;
    return value;
  }

 private:
  std::string read_line() {
    const auto give_up = Clock::now() + kAnswerBound;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
      pollfd p{out_, POLLIN, 0};
      char buf[256];
      const ssize_t n = left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0
                            ? ::read(out_, buf, sizeof buf)
                            : -1;
      if (n <= 0) {
        ADD_FAILURE() << "no answer from the server process";
        return "";
      }
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::string base_url_;
  int port_ = 0;
};

// A connection to the server, or -1.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{10, 0};  // bounds the connect too
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A whole request of the server's preview of `file`.
std::string get_request(const ServerChild& server, const fs::path& file) {
  return "GET " + server.prefix() + encode(file.string()) +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
}

// A connection that sends the start of a request head, needing no token, and never its end.
int open_unfinished_head(int port) {
  const int fd = connect_to(port);
  const std::string head = "GET /" + std::string(32, 'f') +
                           "/x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-a: ";
  if (fd >= 0 && ::write(fd, head.data(), head.size()) != static_cast<ssize_t>(head.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until the server has closed all but `still_open` of `fds` (end of stream or reset;
// it sends nothing on them), or `deadline` passes. Returns how many it has not closed.
std::size_t wait_for_closes(const std::vector<int>& fds, Clock::time_point deadline,
                            std::size_t still_open = 0) {
  std::vector<bool> closed(fds.size(), false);
  std::size_t open = fds.size();
  while (open > still_open && Clock::now() < deadline) {
    std::vector<pollfd> polled;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!closed[i]) {
        polled.push_back({fds[i], POLLIN, 0});
        which.push_back(i);
      }
    }
    if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < polled.size(); ++k) {
      if (polled[k].revents == 0) continue;
      char byte;
      const ssize_t n = ::recv(polled[k].fd, &byte, 1, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        closed[which[k]] = true;
        --open;
      }
    }
  }
  return open;
}

void close_all(std::vector<int>& fds) {
  for (const int fd : fds) ::close(fd);
  fds.clear();
}

// This process needs a descriptor for each connection it opens.
void allow_descriptors(rlim_t wanted) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < wanted && limit.rlim_max >= wanted) {
    limit.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ASSERT_GE(limit.rlim_cur, wanted) << "the hard descriptor limit is too low for this test";
}

constexpr auto kRequestTimeout = std::chrono::milliseconds(1000);
// Past the request timeout: the server's timer period and a loaded machine's delays.
constexpr auto kCloseMargin = std::chrono::seconds(5);

}  // namespace

TEST(MediaServerFlood, UnfinishedRequestHeadsAreCappedWhileTheyLast) {
  constexpr int kHeads = 1000;
  allow_descriptors(kHeads + 200);
  Files files;
  // A limit of 256 descriptors: the server keeps to an eighth of it, 32 connections. The
  // request timeout outlasts the test, so only the cap closes connections here.
  constexpr long kCap = 256 / 8;
  ServerChild server(256, std::chrono::minutes(5));
  ASSERT_GT(server.port(), 0);
  const std::string target = server.prefix() + encode(files.audio());
  const long idle = server.number("fds");

  std::vector<int> heads;
  for (int i = 0; i < kHeads; ++i) {
    const int fd = open_unfinished_head(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    heads.push_back(fd);
  }
  // Once every connection has been let in, all but the cap's worth have been closed again,
  // and the flood holds no more descriptors than the cap.
  EXPECT_LE(wait_for_closes(heads, Clock::now() + kAnswerBound, kCap), std::size_t{kCap});
  EXPECT_LE(server.number("fds"), idle + kCap);
  // The library's commands keep their descriptors; a preview is answered even now.
  EXPECT_EQ(server.number("open 150"), 150);
  const Response during = request(server.port(), "GET", target, "Range: bytes=100-199\r\n");
  EXPECT_EQ(during.status, 206);
  EXPECT_TRUE(during.body == files.audio_bytes.substr(100, 100));
  close_all(heads);
}

TEST(MediaServerFlood, UnfinishedRequestHeadsAreClosedAfterTheRequestTimeout) {
  Files files;
  ServerChild server(256, kRequestTimeout);
  ASSERT_GT(server.port(), 0);
  const long idle = server.number("fds");
  std::vector<int> heads;
  for (int i = 0; i < 10; ++i) {
    const int fd = open_unfinished_head(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    heads.push_back(fd);
  }
  const auto last_sent = Clock::now();
  EXPECT_EQ(wait_for_closes(heads, last_sent + kRequestTimeout + kCloseMargin), 0u);
  // A close seen here was made by the server: it holds nothing of them any more.
  EXPECT_EQ(server.number("fds"), idle);
  close_all(heads);

  const Response after = request(server.port(), "GET", server.prefix() + encode(files.audio()),
                                 "Range: bytes=4990-\r\n");
  EXPECT_EQ(after.status, 206);
  EXPECT_TRUE(after.body == files.audio_bytes.substr(4990));
}

namespace {

// The median time the server's process takes to answer a command on its main loop, over
// commands sent one after another until `until`.
std::chrono::milliseconds median_command_time(ServerChild& server, Clock::time_point until) {
  std::vector<Clock::duration> times;
  do {
    const auto sent = Clock::now();
    EXPECT_EQ(server.command("ping"), "pong");
    times.push_back(Clock::now() - sent);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Clock::now() < until);
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return std::chrono::duration_cast<std::chrono::milliseconds>(times[times.size() / 2]);
}

constexpr auto kCommandBound = std::chrono::milliseconds(100);
// What a flood may add to the server's memory.
constexpr long kMemoryBoundKib = 8 * 1024;

// Reads what the server sends until it ends the connection, for at most `bound`.
std::string read_to_end(int fd, std::chrono::milliseconds bound) {
  const auto give_up = Clock::now() + bound;
  std::string raw;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return raw;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return raw + "<end>";
    if (n > 0) raw.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

TEST(MediaServerFlood, ARequestWithABodyIsAnsweredAtOnceAndNothingOfItIsRead) {
  Files files;
  ServerChild server(256, kRequestTimeout);
  ASSERT_GT(server.port(), 0);
  const std::string target = server.prefix() + encode(files.audio());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  enum class Pace { None, Fast, Slow };
  struct Case {
    const char* what;
    std::string head;  // what the client sends first
    Pace pace;         // what it sends after, for as long as it can
    std::string more;  // the bytes it sends again and again
    int status;
  };
  const std::string chunk(1024, 'b');
  const Case cases[] = {
      {"a fast unbounded body",
       "POST " + target + " HTTP/1.1\r\n" + host + "Content-Length: 1099511627776\r\n\r\n",
       Pace::Fast, std::string(65536, 'b'), 405},
      {"a slow unbounded body",
       "GET " + target + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", Pace::Slow,
       "400\r\n" + chunk + "\r\n", 413},
      {"a fast body of a GET",
       "GET " + target + " HTTP/1.1\r\n" + host + "Content-Length: 1099511627776\r\n\r\n",
       Pace::Fast, std::string(65536, 'b'), 413},
      {"a POST", "POST " + target + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
       Pace::None, "", 405},
      {"a GET with a body",
       "GET " + target + " HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", Pace::None, "",
       413},
      {"an endless head", "GET " + target + " HTTP/1.1\r\n" + host + "X-a: ", Pace::Fast,
       std::string(65536, 'a'), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long memory = server.number("memory");
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.head.size()));
    // The client goes on sending until the server ends the connection (or for 10 s).
    std::atomic<bool> refused{c.pace == Pace::None};
    std::thread sender([&] {
      const auto give_up = Clock::now() + std::chrono::seconds(10);
      while (c.pace != Pace::None && Clock::now() < give_up) {
        if (::send(fd, c.more.data(), c.more.size(), MSG_NOSIGNAL) < 0) {
          refused = true;
          return;
        }
        if (c.pace == Pace::Slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    // While the client sends, the main loop's commands answer as quickly as ever.
    EXPECT_LT(median_command_time(server, Clock::now() + std::chrono::milliseconds(500)),
              kCommandBound);
    // The answer comes at once, and the server ends the connection.
    const std::string raw = read_to_end(fd, kCloseMargin);
    sender.join();
    const auto answer = parse_response(raw);
    EXPECT_EQ(answer.value_or(Response{}).status, c.status) << raw.substr(0, 200);
    EXPECT_TRUE(raw.ends_with("<end>"));
    EXPECT_TRUE(refused) << "the server still took the client's bytes after 10 s";
    EXPECT_LT(server.number("memory") - memory, kMemoryBoundKib);
    ::close(fd);
  }
  // Previews are answered as before.
  const Response after = request(server.port(), "GET", target, "Range: bytes=0-9\r\n");
  EXPECT_EQ(after.status, 206);
  EXPECT_TRUE(after.body == files.audio_bytes.substr(0, 10));
}

TEST(MediaServerFlood, ReadersThatStopReadingAreEndedAfterTheStallTimeout) {
  Files files;
  const fs::path large = files.dir / "large.wav";
  std::ofstream(large, std::ios::binary) << std::string(32 << 20, 'a');
  constexpr auto kStall = std::chrono::milliseconds(2000);
  ServerChild server(1024, kRequestTimeout, kStall);
  ASSERT_GT(server.port(), 0);
  const long idle = server.number("fds");
  const long memory = server.number("memory");
  const std::string text = get_request(server, large);
  // As many readers as the server lets in, each asking for the file and never reading it.
  std::vector<int> stalled;
  for (int i = 0; i < 64; ++i) {
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
    stalled.push_back(fd);
  }
  const auto asked = Clock::now();
  EXPECT_LT(median_command_time(server, asked + kStall / 2), kCommandBound);
  EXPECT_LT(server.number("memory") - memory, kMemoryBoundKib);
  // Each is ended once it has taken nothing for the stall timeout, without a read of ours.
  std::size_t ended = 0;
  while (ended < stalled.size() && Clock::now() < asked + kStall + kCloseMargin) {
    std::vector<pollfd> polled;
    for (const int fd : stalled) polled.push_back({fd, POLLRDHUP, 0});
    ::poll(polled.data(), polled.size(), 100);
    ended = static_cast<std::size_t>(std::ranges::count_if(polled, [](const pollfd& p) {
      return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }));
  }
  EXPECT_EQ(ended, stalled.size());
  EXPECT_GE(Clock::now() - asked, kStall / 2) << "ended before the stall timeout";
  close_all(stalled);
  EXPECT_EQ(server.number("fds"), idle);
  const Response after = request(server.port(), "GET", server.prefix() + encode(files.audio()),
                                 "Range: bytes=0-9\r\n");
  EXPECT_EQ(after.status, 206);
  EXPECT_TRUE(after.body == files.audio_bytes.substr(0, 10));
}

TEST(MediaServerFlood, AFailedAcceptNeverStopsTheListener) {
  Files files;
  ServerChild server(64, kRequestTimeout);
  ASSERT_GT(server.port(), 0);
  const std::string target = server.prefix() + encode(files.audio());

  // The process is out of descriptors: connections that arrive cannot be accepted.
  ASSERT_GT(server.number("exhaust"), 0);
  std::vector<int> queued;
  for (int i = 0; i < 20; ++i) {
    const int fd = open_unfinished_head(server.port());
    ASSERT_GE(fd, 0);
    queued.push_back(fd);
  }
  // Answered after the server's loop has seen the queued connections and failed to accept.
  EXPECT_EQ(server.number("open 1"), 0);
  EXPECT_EQ(server.command("release"), "released");

  // With descriptors back, the queued connections are let in (and closed after the timeout),
  // and previews are answered again.
  const Response r = request(server.port(), "GET", target, "Range: bytes=0-9\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.body == files.audio_bytes.substr(0, 10));
  EXPECT_EQ(wait_for_closes(queued, Clock::now() + kRequestTimeout + kCloseMargin), 0u);
  close_all(queued);
}

TEST(MediaServerFlood, AnAnswerOutlastingTheRequestTimeoutIsSentWhole) {
  Files files;
  // A file whose answer outlasts the request timeout in a reader that pauses.
  const std::string large(8 << 20, 'a');
  std::ofstream(files.dir / "large.wav", std::ios::binary) << large;
  ServerChild server(256, kRequestTimeout);
  ASSERT_GT(server.port(), 0);
  const int fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  const std::string text = get_request(server, files.dir / "large.wav");
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));

  std::string raw;
  char buf[65536];
  bool paused = false;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    raw.append(buf, static_cast<std::size_t>(n));
    // A player that stops reading for a while, its buffer full, past the request timeout.
    if (!paused) std::this_thread::sleep_for(kRequestTimeout * 2);
    paused = true;
  }
  ::close(fd);
  // Read to its end: the server closes the connection after its one answer.
  const auto r = parse_response(raw);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Connection").value_or("absent"), "close");
  EXPECT_TRUE(r->body == large) << r->body.size() << " bytes";
}

TEST(MediaServerFlood, AReaderThatKeepsTakingIsServedPastTheStallTimeout) {
  Files files;
  const std::string large(32 << 20, 'a');
  std::ofstream(files.dir / "large.wav", std::ios::binary) << large;
  constexpr auto kStall = std::chrono::milliseconds(2000);
  ServerChild server(256, kRequestTimeout, kStall);
  ASSERT_GT(server.port(), 0);
  const int fd = connect_to(server.port());
  ASSERT_GE(fd, 0);
  const std::string text = get_request(server, files.dir / "large.wav");
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));

  // A player that takes a little at a time, never pausing for long, over longer than the stall
  // timeout in all: at most 512 KiB each 50 ms, so the 32 MiB take at least 3.2 s.
  const auto asked = Clock::now();
  std::string raw;
  std::vector<char> buf(512 << 10);
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
    raw.append(buf.data(), static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  EXPECT_GT(Clock::now() - asked, kStall) << "read faster than the stall timeout";
  const auto r = parse_response(raw);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body == large) << r->body.size() << " bytes";
}

namespace {

// The bytes the server's side of connection `fd` (a connection of this process to `port`)
// holds unread in the kernel, as /proc/net/tcp lists them; -1 when it is not listed.
long unread_by_server(int fd, int port) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
  char local[16];
  char remote[16];
  std::snprintf(local, sizeof local, ":%04X", static_cast<unsigned>(port));
  std::snprintf(remote, sizeof remote, ":%04X", static_cast<unsigned>(ntohs(mine.sin_port)));
  std::ifstream table("/proc/net/tcp");
  for (std::string line; std::getline(table, line);) {
    // "sl local_address rem_address st tx_queue:rx_queue ..."
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    if (from.ends_with(local) && to.ends_with(remote)) {
      return std::strtol(queues.c_str() + queues.find(':') + 1, nullptr, 16);
    }
  }
  return -1;
}

// A file of `size` bytes in which every byte depends on where it is, so that a byte from
// elsewhere in the file shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 4096) % 251);
  return bytes;
}

}  // namespace

TEST(MediaServerFlood, HeadsSentAByteAtATimeStarveNeitherPreviewsNorTheMainLoop) {
  constexpr int kHeads = 60;
  allow_descriptors(kHeads + 200);
  Files files;
  ServerChild server(1024, std::chrono::seconds(5));
  ASSERT_GT(server.port(), 0);
  const std::string target = server.prefix() + encode(files.audio());
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  std::string head = "GET /" + std::string(32, 'f') + "/x HTTP/1.1\r\nHost: " + host + "\r\nX-a: ";
  head.resize(kRequestHeadLimit, 'a');

  // One thread sends a byte to each connection in turn, each byte a segment of its own, as a
  // client that serves many connections from one loop does; a connection the server ended is
  // opened again.
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    struct Head {
      int fd = -1;
      std::size_t sent = 0;
    };
    std::vector<Head> heads(kHeads);
    const int one = 1;
    while (!stop) {
      for (Head& h : heads) {
        if (h.fd < 0) {
          h = {connect_to(server.port()), 0};
          ::setsockopt(h.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        } else if (h.sent < head.size()) {
          const ssize_t n = ::send(h.fd, &head[h.sent], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n == 1) ++h.sent;
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ::close(h.fd);
            h.fd = -1;
          }
        } else {
          char byte;
          const ssize_t n = ::recv(h.fd, &byte, 1, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(h.fd);
            h.fd = -1;
          }
        }
      }
    }
    for (const Head& h : heads) ::close(h.fd);
  });

  // Meanwhile previews one after another, and commands on the main loop.
  std::vector<Clock::duration> times;
  std::thread previews([&] {
    const auto until = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < until) {
      const auto asked = Clock::now();
      const Response r = request(server.port(), "GET", target, "Range: bytes=1000-1999\r\n");
      EXPECT_EQ(r.status, 206);
      EXPECT_TRUE(r.body == files.audio_bytes.substr(1000, 1000));
      times.push_back(Clock::now() - asked);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_LT(median_command_time(server, Clock::now() + std::chrono::seconds(4)), kCommandBound);
  previews.join();

  // A preview whose own head comes a byte at a time is answered too.
  const int slow = connect_to(server.port());
  ASSERT_GE(slow, 0);
  const std::string text = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                           "\r\nRange: bytes=0-99\r\nConnection: close\r\n\r\n";
  for (std::size_t i = 0; i < text.size(); ++i) {
    ASSERT_EQ(::send(slow, &text[i], 1, MSG_NOSIGNAL), 1);
    // The bytes the server has been sent are its own: it does not leave them queued to look
    // at again with every byte that follows.
    if (i == text.size() / 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(unread_by_server(slow, server.port()), 0);
    }
  }
  const auto answer = parse_response(read_to_end(slow, std::chrono::seconds(10)));
  ::close(slow);
  stop = true;
  flood.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 206);
  EXPECT_TRUE(answer->body.starts_with(files.audio_bytes.substr(0, 100)));

  // Every preview was answered, at a median far below what a starved server gives (seconds).
  ASSERT_FALSE(times.empty());
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  EXPECT_LT(times[times.size() / 2], std::chrono::seconds(1));
}

TEST(MediaServerFlood, AReaderAtAPlayersPaceIsServedPastTheStallTimeout) {
  Files files;
  const std::string large = patterned(32 << 20);
  std::ofstream(files.dir / "large.wav", std::ios::binary) << large;
  // A player's 128 kbit/s stream is 16 kB/s; the send queue it empties grows to megabytes, so
  // the server has no room to write for far longer than the stall timeout.
  constexpr auto kStall = std::chrono::milliseconds(5000);
  constexpr std::size_t kPerSecond = 16000;
  ServerChild server(256, kRequestTimeout, kStall);
  ASSERT_GT(server.port(), 0);
  // What the reader takes reaches the server's socket only when the reader's window opens
  // again: with the default receive buffer that is every 8 s or so at this pace (well within
  // the program's 30 s), with a small one often enough for the shortened timeout.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int buffer = 16 << 10;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string text = get_request(server, files.dir / "large.wav");
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));

  std::string raw;
  const auto asked = Clock::now();
  const auto until = asked + kStall * 2 + std::chrono::seconds(2);
  std::string ended;
  for (auto next = asked; next < until && ended.empty(); next += std::chrono::milliseconds(250)) {
    std::this_thread::sleep_until(next);
    std::vector<char> buf(kPerSecond / 4);
    std::size_t got = 0;
    while (got < buf.size()) {
      const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
      if (n <= 0) {
        ended = n == 0 ? "the server ended the answer" : std::strerror(errno);
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    raw.append(buf.data(), got);
  }
  ::close(fd);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  EXPECT_EQ(ended, "") << "after " << raw.size() << " bytes, " << elapsed << " ms";
  const auto r = parse_response(raw);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(large.starts_with(r->body)) << "wrong bytes";
}

TEST(MediaServerFlood, AFileCutShortWhileItIsServedEndsItsAnswer) {
  Files files;
  const std::string large = patterned(31 << 20);
  const fs::path wav = files.dir / "long.wav";
  // The stall timeout is the program's: an answer left waiting would last it out.
  ServerChild server(256, kRequestTimeout, std::chrono::seconds(30));
  ASSERT_GT(server.port(), 0);
  // The file is cut short while its reader, at a player's pace from then on, still has
  // megabytes of the answer queued in the kernel: the answer must end (seen at once, as the
  // connection's end) rather than wait for bytes that are gone, however the server was busy.
  const struct {
    const char* what;
    // The reader takes nothing for `pause` before the cut and `idle` after it; after it, it
    // reads at full speed while `fast` (until libsoup has written again and given up on the
    // answer, which closes the file), and then at 16 kB/s.
    std::chrono::milliseconds pause, idle;
    bool fast;
  } cases[] = {
      // Libsoup, waiting for room, writes nothing more: only the file's size shows the cut.
      {"a reader that paused", std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
       false},
      // Libsoup writes again and gives up on the answer: the end it then makes must not queue
      // behind the megabytes still unsent.
      {"a reader that went on", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(wav, std::ios::binary | std::ios::trunc) << large;
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    const std::string text = get_request(server, wav);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string raw;
    std::vector<char> buf(1 << 16);
    while (raw.size() < (1u << 20)) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      ASSERT_GT(n, 0);
      raw.append(buf.data(), static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(c.pause);

    const long answering = server.number("fds");
    fs::resize_file(wav, 4096);
    const auto cut = Clock::now();
    bool fast = c.fast;
    bool ended = false;
    while (!ended && Clock::now() < cut + std::chrono::seconds(20)) {
      fast = fast && server.number("fds") == answering;
      pollfd p{fd, POLLRDHUP, 0};
      ::poll(&p, 1, fast ? 0 : 250);
      ended = (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
      if (Clock::now() < cut + c.idle) continue;
      const ssize_t n = ::recv(fd, buf.data(), fast ? buf.size() : 4000, MSG_DONTWAIT);
      if (n > 0) raw.append(buf.data(), static_cast<std::size_t>(n));
    }
    const auto took = Clock::now() - cut;
    // What the reader had been sent it can still read.
    raw += read_to_end(fd, std::chrono::seconds(10));
    ::close(fd);
    EXPECT_TRUE(ended);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the answer went on after its file was cut short";
    const auto r = parse_response(raw.ends_with("<end>") ? raw.substr(0, raw.size() - 5) : raw);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(r->body.size(), large.size());
    EXPECT_TRUE(large.starts_with(r->body)) << "bytes that are not the file's were sent";
  }

  // The shorter file, and any other, is previewed as it is now.
  const Response again = request(server.port(), "GET", server.prefix() + encode(wav.string()));
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.body == large.substr(0, 4096));
  const Response other = request(server.port(), "GET", server.prefix() + encode(files.audio()),
                                 "Range: bytes=0-9\r\n");
  EXPECT_EQ(other.status, 206);
  EXPECT_TRUE(other.body == files.audio_bytes.substr(0, 10));
}
