// The loopback server behind the local-file URLs of previews, over real sockets.
#include "shell/media_server.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace zelvo::shell;

namespace {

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

// The server runs on a main loop of its own thread, as it runs on the program's main loop.
class ServerThread {
 public:
  ServerThread() {
    std::promise<std::string> ready;
    auto base = ready.get_future();
    thread_ = std::thread([this, &ready] {
      GMainContext* context = g_main_context_new();
      g_main_context_push_thread_default(context);
      auto server = MediaServer::start("zelvo://localhost");
      loop_ = g_main_loop_new(context, FALSE);
      ready.set_value(server ? (*server)->base_url() : std::string());
      if (server) token_ = (*server)->token();
      g_main_loop_run(loop_);
      server->reset();
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    base_url_ = base.get();
    const auto colon = base_url_.find(':', 5);
    port_ = std::stoi(base_url_.substr(colon + 1));
  }
  ~ServerThread() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  const std::string& base_url() const { return base_url_; }
  int port() const { return port_; }

 private:
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::string base_url_;
  std::string token_;
  int port_ = 0;
};

// One request on its own connection. The Host header is the server's own unless `host` is
// given; an empty `host` sends none (with HTTP/1.0, where it may be left out).
Response request(int port, const std::string& method, const std::string& target,
                 const std::string& extra_headers = "", std::optional<std::string> host = {}) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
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
  Response r;
  const auto split = raw.find("\r\n\r\n");
  if (split == std::string::npos || raw.size() < 12) return r;
  r.head = raw.substr(0, split);
  r.body = raw.substr(split + 4);
  r.status = std::stoi(raw.substr(9, 3));
  return r;
}

std::string encode(const std::string& path) {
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

}  // namespace

TEST(MediaServer, RangeRequestIsAnsweredWithThoseBytes) {
  Files files;
  ServerThread server;
  ASSERT_TRUE(server.base_url().starts_with("http://127.0.0.1:"));
  const std::string target =
      server.base_url().substr(server.base_url().find('/', 7)) + encode(files.audio());

  Response part = request(server.port(), "GET", target, "Range: bytes=100-199\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, files.audio_bytes.substr(100, 100));
  EXPECT_TRUE(part.has_header("Content-Range: bytes 100-199/5000")) << part.head;
  EXPECT_TRUE(part.has_header("Content-Type: audio/mpeg")) << part.head;
  EXPECT_TRUE(part.has_header("Access-Control-Allow-Origin: zelvo://localhost")) << part.head;

  Response tail = request(server.port(), "GET", target, "Range: bytes=4990-\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, files.audio_bytes.substr(4990));

  Response whole = request(server.port(), "GET", target);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, files.audio_bytes);
  EXPECT_TRUE(whole.has_header("Accept-Ranges: bytes")) << whole.head;

  Response beyond = request(server.port(), "GET", target, "Range: bytes=9000-9100\r\n");
  EXPECT_EQ(beyond.status, 416);

  Response head = request(server.port(), "HEAD", target);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_TRUE(head.has_header("Content-Length: 5000")) << head.head;

  EXPECT_EQ(request(server.port(), "POST", target).status, 405);
}

TEST(MediaServer, RefusesWithoutTheTokenAndOutsideAudioFiles) {
  Files files;
  ServerThread server;
  const std::string prefix = server.base_url().substr(server.base_url().find('/', 7));
  const std::string token = prefix.substr(1, prefix.size() - 2);
  const std::string wrong_token(token.size(), token[0] == 'a' ? 'b' : 'a');
  const std::pair<std::string, std::string> refused[] = {
      {"no token", "/" + encode(files.audio())},
      {"wrong token", "/" + wrong_token + "/" + encode(files.audio())},
      {"token only", prefix},
      {"not audio", prefix + encode((files.dir / "notes.txt").string())},
      {"a folder", prefix + encode((files.dir / "folder.wav").string())},
      {"a link to a non-audio file", prefix + encode((files.dir / "disguised.flac").string())},
      {"missing", prefix + encode((files.dir / "gone.mp3").string())},
      {"relative", prefix + encode("Set Ä/track #1.MP3")},
      {"outside", prefix + encode("/etc/passwd")},
      {"climbing out", prefix + encode(files.audio() + "/../../notes.txt")},
  };
  for (const auto& [what, target] : refused) {
    Response r = request(server.port(), "GET", target);
    EXPECT_GE(r.status, 400) << what;
    EXPECT_LT(r.status, 500) << what;
    EXPECT_TRUE(r.body.find("secret") == std::string::npos) << what;
  }
  // The same file with the right token is served.
  EXPECT_EQ(request(server.port(), "GET", prefix + encode(files.audio())).status, 200);
}

TEST(MediaFile, AcceptsOnlyTokenPrefixedAbsoluteAudioPaths) {
  Files files;
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The request path as decoded from the URL: the token, then the absolute path.
  auto found = media_file_for("/" + token + "/" + files.audio(), token);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, fs::canonical(files.audio()).string());
  EXPECT_FALSE(media_file_for("/" + token + "/" + files.audio(), ""));
  EXPECT_FALSE(media_file_for("/" + token + files.audio(), token));
  EXPECT_FALSE(media_file_for("/" + token + "/" + std::string(1, '\0') + files.audio(), token));
  EXPECT_FALSE(
      media_file_for("/" + token + "/" + files.audio() + std::string(1, '\0') + ".mp3", token));
  for (std::string_view ext : {"wav", "flac", "mp3", "aiff", "aif", "m4a", "aac", "ogg", "MP3"}) {
    EXPECT_TRUE(is_audio_extension(ext)) << ext;
  }
  for (std::string_view ext : {"txt", "", "mp4", "wave", "opus"}) {
    EXPECT_FALSE(is_audio_extension(ext)) << ext;
  }
}

TEST(MediaServer, RangesFollowHttpRules) {
  Files files;
  ServerThread server;
  const std::string target =
      server.base_url().substr(server.base_url().find('/', 7)) + encode(files.audio());
  struct Case {
    const char* range;
    int status;
    size_t from, count;         // the body, as a part of the file (206 and 200)
    const char* content_range;  // nullptr: none
  };
  const Case cases[] = {
      {"bytes=100-199", 206, 100, 100, "bytes 100-199/5000"},
      {"bytes=4990-", 206, 4990, 10, "bytes 4990-4999/5000"},
      {"bytes=0-99999999", 206, 0, 5000, "bytes 0-4999/5000"},
      {"bytes=4990-5010", 206, 4990, 10, "bytes 4990-4999/5000"},
      {"bytes=4999-4999", 206, 4999, 1, "bytes 4999-4999/5000"},
      {"bytes=-10", 206, 4990, 10, "bytes 4990-4999/5000"},
      {"bytes=-99999", 206, 0, 5000, "bytes 0-4999/5000"},
      {"bytes=5000-", 416, 0, 0, "bytes */5000"},
      {"bytes=9000-9100", 416, 0, 0, "bytes */5000"},
      {"bytes=-0", 416, 0, 0, "bytes */5000"},
      // Several ranges: the whole file, with a length that matches it.
      {"bytes=0-9,20-29", 200, 0, 5000, nullptr},
      {"bytes=0-9, 4000-", 200, 0, 5000, nullptr},
      // Not a byte range this server understands: ignored.
      {"bytes=9-0", 200, 0, 5000, nullptr},
      {"items=0-9", 200, 0, 5000, nullptr},
      {"bytes=abc", 200, 0, 5000, nullptr},
  };
  for (const Case& c : cases) {
    Response r = request(server.port(), "GET", target, std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range << "\n" << r.head;
    if (c.status == 416) {
      EXPECT_TRUE(r.body.empty()) << c.range;
    } else {
      // Compared as a flag: a failure would otherwise print kilobytes of binary.
      EXPECT_TRUE(r.body == files.audio_bytes.substr(c.from, c.count))
          << c.range << ": " << r.body.size() << " bytes";
    }
    EXPECT_EQ(r.header("Content-Length").value_or("absent"), std::to_string(r.body.size()))
        << c.range << "\n"
        << r.head;
    EXPECT_EQ(r.header("Content-Range").value_or("absent"),
              c.content_range ? c.content_range : "absent")
        << c.range;
  }
}

TEST(MediaServer, AnswersOnlyItsOwnHost) {
  Files files;
  ServerThread server;
  const std::string target =
      server.base_url().substr(server.base_url().find('/', 7)) + encode(files.audio());
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(request(server.port(), "GET", target).status, 200);
  for (const std::string& host : std::vector<std::string>{
           "localhost:" + port, "127.0.0.1", "127.0.0.1:1", "attacker.example:" + port,
           "attacker.example", "127.0.0.1.attacker.example:" + port, std::string()}) {
    Response r = request(server.port(), "GET", target, "", host);
    EXPECT_EQ(r.status, 403) << "Host: " << host;
    EXPECT_TRUE(r.body.find(files.audio_bytes.substr(0, 100)) == std::string::npos) << host;
  }
}

TEST(MediaServer, EveryFileNameAUserCanHavePreviews) {
  Files files;
  ServerThread server;
  const std::string prefix = server.base_url().substr(server.base_url().find('/', 7));
  // Each name holds its own bytes, so a name decoded twice would be answered with another
  // file's bytes ("x%41.wav" and "xA.wav") or not at all.
  const std::string names[] = {
      "100% Pure.wav", "%20.wav",     "x%41.wav",      "xA.wav",  "a#b?.wav",
      "c+d&e=f;g.wav", "Ä ñ 音.flac", "%E2%82%AC.mp3", "50%.ogg", "%%.aiff",
  };
  for (size_t i = 0; i < std::size(names); ++i) {
    std::ofstream(files.dir / names[i], std::ios::binary) << "bytes of file " << i;
  }
  for (size_t i = 0; i < std::size(names); ++i) {
    Response r = request(server.port(), "GET", prefix + encode((files.dir / names[i]).string()));
    EXPECT_EQ(r.status, 200) << names[i];
    EXPECT_EQ(r.body, "bytes of file " + std::to_string(i)) << names[i];
  }
}
