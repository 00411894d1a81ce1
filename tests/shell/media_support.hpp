// What the preview server's suites share: one request on a connection of its own, the
// response read back, and a folder of files to preview (an audio file among names a preview
// must refuse).
#pragma once

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::testing {

namespace fs = std::filesystem;

struct Response {
  int status = 0;
  std::string head;
  std::string body;
  bool has_header(std::string_view line) const { return head.find(line) != std::string::npos; }
  // The value of header `name` (case as the server writes it), or nothing.
  std::optional<std::string> header(const std::string& name) const {
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// The response at the start of `raw`: its head, and a body of Content-Length bytes when
// `raw` holds all of them. Nothing when the head is incomplete.
inline std::optional<Response> parse_response(const std::string& raw) {
  const auto split = raw.find("\r\n\r\n");
  if (split == std::string::npos || raw.size() < 12) return std::nullopt;
  Response r;
  r.head = raw.substr(0, split);
  r.body = raw.substr(split + 4);
  r.status = std::stoi(raw.substr(9, 3));
  return r;
}

// One request on its own connection. The Host header is the server's own unless `host` is
// given; an empty `host` sends none (with HTTP/1.0, where it may be left out).
inline Response request(int port, const std::string& method, const std::string& target,
                        const std::string& extra_headers = "",
                        std::optional<std::string> host = {}) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  const std::string host_value = host.value_or("127.0.0.1:" + std::to_string(port));
  const std::string text =
      method + " " + target +
      (host_value.empty() ? " HTTP/1.0\r\n" : " HTTP/1.1\r\nHost: " + host_value + "\r\n") +
      extra_headers + "Connection: close\r\n\r\n";
  (void)!write(fd, text.data(), text.size());
  std::string raw;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<size_t>(n));
  close(fd);
  return parse_response(raw).value_or(Response{});
}

inline std::string encode(const std::string& path) {
  char* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string out(escaped);
  g_free(escaped);
  return out;
}

struct Files {
  fs::path dir = fs::temp_directory_path() / ("zelvo-media-" + std::to_string(::getpid()));
  std::string audio_bytes;
  Files() {
    fs::create_directories(dir / "Set Ä");
    for (int i = 0; i < 5000; ++i) audio_bytes.push_back(static_cast<char>(i * 7 % 251));
    std::ofstream(dir / "Set Ä" / "track #1.MP3", std::ios::binary) << audio_bytes;
    std::ofstream(dir / "notes.txt") << "secret";
    fs::create_directories(dir / "folder.wav");
    fs::create_symlink(dir / "notes.txt", dir / "disguised.flac");
  }
  ~Files() { fs::remove_all(dir); }
  std::string audio() const { return (dir / "Set Ä" / "track #1.MP3").string(); }
};

}  // namespace zelvo::testing
