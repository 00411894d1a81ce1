// The preview server under a flood of request heads sent a byte at a time:
// `bench_preview_server [HEAD_CONNECTIONS] [SECONDS] [BYTE_GAP_US]` (60, 10 and 0 by default). It
// starts the server as the program does (its own thread), runs a main loop on this process's main
// thread in the place of the window's, and meanwhile times, until the time is up:
//   previews   a 64 KiB range of a 1 MiB file, one request after another on new connections
//              (10 s bound each; a failure is no 206 or the wrong bytes);
//   main loop  a task handed to the main loop every 20 ms from another thread, as an answer
//              of a command is, from its hand-over to its run.
// The flood: each connection sends a 16 KiB head one byte per segment (no Nagle), a byte to
// each connection in turn, rounds BYTE_GAP_US microseconds apart (0: as fast as it can), waits
// for the server to end the connection (the head never ends), and opens a new one.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/media_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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

// CPU seconds the server's thread has used so far (user + system), or -1.
double server_thread_cpu() {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "zelvo previews") continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t at = text.rfind(')');
    // Fields after the name: state is the 3rd field; utime and stime are the 14th and 15th.
    for (int field = 2; field < 14 && at != std::string::npos; ++field) at = text.find(' ', at + 1);
    if (at == std::string::npos) return -1;
    char* end = nullptr;
    const double user = std::strtod(text.c_str() + at + 1, &end);
    const double system = std::strtod(end, nullptr);
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return -1;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  std::vector<double> times;
  int failures = 0;
  void print(const char* what) {
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
      return times.empty() ? 0.0 : times[std::min(times.size() - 1, std::size_t(q * times.size()))];
    };
    std::printf("%-10s n=%zu failed=%d  median %.2f ms  p95 %.2f ms  max %.2f ms\n", what,
                times.size(), failures, at(0.5), at(0.95), times.empty() ? 0.0 : times.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int flood = argc > 1 ? std::atoi(argv[1]) : 60;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const auto gap = std::chrono::microseconds(argc > 3 ? std::atoi(argv[3]) : 0);
  std::signal(SIGPIPE, SIG_IGN);

  const fs::path dir =
      fs::temp_directory_path() / ("zelvo-bench-preview-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "tone.wav";
  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(file, std::ios::binary) << bytes;

  auto started = zelvo::shell::MediaServer::start("zelvo://localhost");
  if (!started) {
    std::fprintf(stderr, "no server: %s\n", started.error().c_str());
    return 1;
  }
  auto& server = *started;
  const std::string& base = server->base_url();
  const int port = std::stoi(base.substr(base.find(':', 5) + 1));
  char* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
  const std::string target = base.substr(base.find('/', 7)) + escaped;
  g_free(escaped);
  const std::string host = "127.0.0.1:" + std::to_string(port);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const double cpu_before = server_thread_cpu();
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::atomic<bool> stop{false};

  // The flood: one thread sends a byte to each connection in turn, as a client that serves
  // many connections from one loop does, so that no two bytes of a connection are neighbours in
  // the sender's memory.
  std::atomic<long> heads_sent{0};
  std::atomic<long> bytes_sent{0};
  std::string head = "GET /" + std::string(32, 'f') + "/x HTTP/1.1\r\nHost: " + host + "\r\nX-a: ";
  head.resize(16 * 1024, 'a');
  std::thread flooder([&] {
    struct Head {
      int fd = -1;
      std::size_t sent = 0;
    };
    std::vector<Head> heads(static_cast<std::size_t>(flood));
    while (!stop) {
      for (Head& h : heads) {
        if (h.fd < 0) {
          h.fd = connect_to(port);
          h.sent = 0;
          continue;
        }
        if (h.sent < head.size()) {
          const ssize_t n = ::send(h.fd, &head[h.sent], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n == 1) ++bytes_sent;
          if (n == 1 && ++h.sent == head.size()) ++heads_sent;
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            ::close(h.fd);
            h.fd = -1;
          }
          continue;
        }
        // The head never ends: the connection waits for the server to give up on it.
        char byte;
        const ssize_t n = ::recv(h.fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          ::close(h.fd);
          h.fd = -1;
        }
      }
      if (gap.count() > 0) std::this_thread::sleep_for(gap);
    }
    for (Head& h : heads) {
      if (h.fd >= 0) ::close(h.fd);
    }
  });

  // The previews.
  Figures previews;
  std::thread previewer([&] {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                "\r\nRange: bytes=65536-131071\r\nConnection: close\r\n\r\n";
    const std::string expected = bytes.substr(65536, 65536);
    while (Clock::now() < until) {
      const auto sent = Clock::now();
      const int fd = connect_to(port);
      std::string raw;
      if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(request.size())) {
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, std::size_t(n));
      }
      if (fd >= 0) ::close(fd);
      const auto took = Clock::now() - sent;
      const auto split = raw.find("\r\n\r\n");
      if (raw.starts_with("HTTP/1.1 206") && split != std::string::npos &&
          raw.compare(split + 4, std::string::npos, expected) == 0) {
        previews.times.push_back(ms(took));
      } else {
        ++previews.failures;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Tasks handed to the main loop.
  Figures tasks;
  std::thread bridge([&] {
    std::mutex m;
    std::condition_variable cv;
    while (Clock::now() < until) {
      struct Task {
        std::mutex* m;
        std::condition_variable* cv;
        bool ran = false;
      } task{&m, &cv};
      const auto handed = Clock::now();
      g_main_context_invoke(
          nullptr,
          +[](gpointer data) -> gboolean {
            auto* t = static_cast<Task*>(data);
            std::lock_guard lock(*t->m);
            t->ran = true;
            t->cv->notify_one();
            return G_SOURCE_REMOVE;
          },
          &task);
      std::unique_lock lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return task.ran; })) {
        tasks.times.push_back(ms(Clock::now() - handed));
      } else {
        ++tasks.failures;  // the task would run later and find `task` gone: end here
        std::_Exit(3);
      }
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_main_loop_quit(loop);
  });

  g_main_loop_run(loop);
  previewer.join();
  bridge.join();
  const double cpu_used = server_thread_cpu() - cpu_before;
  stop = true;
  flooder.join();

  std::printf(
      "%d connections sending 16 KiB heads a byte at a time, %lld us apart, %d s, %u CPUs; heads "
      "sent: %ld\n",
      flood, static_cast<long long>(gap.count()), seconds, std::thread::hardware_concurrency(),
      heads_sent.load());
  std::printf("head bytes sent: %ld (%.0f per CPU second of the server thread)\n",
              bytes_sent.load(), cpu_used > 0 ? bytes_sent.load() / cpu_used : 0.0);
  std::printf("server thread: %.2f CPU seconds in %d s\n", cpu_used, seconds);
  previews.print("previews");
  tasks.print("main loop");
  server.reset();
  g_main_loop_unref(loop);
  fs::remove_all(dir);
  return 0;
}
