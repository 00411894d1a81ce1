// The preview server in a process of its own, for tests that must lower its descriptor limit
// or use up its descriptors: `shell_media_server_child LIMIT TIMEOUT_MS [STALL_MS]`. It lowers
// its descriptor limit to LIMIT, starts the server with the program's limits (the request
// timeout set to TIMEOUT_MS, the stall timeout to STALL_MS when given), writes its base URL as
// one line, then answers one line per command read from standard input, on the main loop, as
// the library's commands run on the program's:
//   ping     "pong"
//   memory   the memory the process holds of its own, in KiB: its anonymous resident memory,
//            or under AddressSanitizer its allocated heap (the sanitizer's shadow of the
//            files the server maps and sends counts as anonymous memory too)
//   fds      how many descriptors are open
//   open N   how many of N files a command could open (they are closed again)
//   exhaust  opens files until no descriptor is left and keeps them; how many
//   release  closes those again
// It ends when standard input ends.
#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shell/media_server.hpp"

#ifdef __SANITIZE_ADDRESS__
// The sanitizer runtime's own count (its header is not installed with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

struct Child {
  GMainLoop* loop = nullptr;
  std::string input;
  std::vector<int> kept;
};

void reply(const std::string& line) {
  const std::string text = line + "\n";
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) std::_Exit(2);
    done += static_cast<std::size_t>(n);
  }
}

int open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
  ::closedir(dir);
  return count - 1;  // the listing's own
}

long own_memory_kib() {
#ifdef __SANITIZE_ADDRESS__
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#endif
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return -1;
}

std::string run_command(Child& child, const std::string& command) {
  if (command == "ping") return "pong";
  if (command == "memory") return std::to_string(own_memory_kib());
  if (command == "fds") return std::to_string(open_descriptors());
  if (command.starts_with("open ")) {
    std::vector<int> opened;
    const int wanted = std::atoi(command.c_str() + 5);
    for (int i = 0; i < wanted; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      opened.push_back(fd);
    }
    for (const int fd : opened) ::close(fd);
    return std::to_string(opened.size());
  }
  if (command == "exhaust") {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) child.kept.push_back(fd);
    return std::to_string(child.kept.size());
  }
  if (command == "release") {
    for (const int fd : child.kept) ::close(fd);
    child.kept.clear();
    return "released";
  }
  return "unknown command";
}

gboolean on_input(gint fd, GIOCondition, gpointer data) {
  auto& child = *static_cast<Child*>(data);
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    g_main_loop_quit(child.loop);
    return G_SOURCE_REMOVE;
  }
  child.input.append(buffer, static_cast<std::size_t>(n));
  for (std::size_t end; (end = child.input.find('\n')) != std::string::npos;) {
    const std::string command = child.input.substr(0, end);
    child.input.erase(0, end + 1);
    reply(run_command(child, command));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 64;
  const rlim_t limit = std::strtoul(argv[1], nullptr, 10);
  const rlimit descriptors{limit, limit};
  if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) return 65;

  zelvo::shell::MediaServerLimits limits = zelvo::shell::default_media_server_limits();
  limits.request_timeout = std::chrono::milliseconds(std::atoi(argv[2]));
  if (argc == 4) limits.stall_timeout = std::chrono::milliseconds(std::atoi(argv[3]));
  auto server = zelvo::shell::MediaServer::start("zelvo://localhost", limits);
  if (!server) {
    reply("error: " + server.error());
    return 1;
  }
  reply((*server)->base_url());

  Child child;
  child.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &child);
  g_main_loop_run(child.loop);
  g_main_loop_unref(child.loop);
  server->reset();
  return 0;
}
