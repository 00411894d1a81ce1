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
#include <thread>

namespace fs = std::filesystem;
using namespace zelvo::shell;

namespace {

struct Response {
  int status = 0;
  std::string head;
  std::string body;
  bool has_header(std::string_view line) const { return head.find(line) != std::string::npos; }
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

Response request(int port, const std::string& method, const std::string& target,
                 const std::string& extra_headers = "") {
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
  const std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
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
  auto found = media_file_for("/" + token + "/" + encode(files.audio()), token);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, fs::canonical(files.audio()).string());
  EXPECT_FALSE(media_file_for("/" + token + "/" + encode(files.audio()), ""));
  EXPECT_FALSE(media_file_for("/" + token + encode(files.audio()), token));
  EXPECT_FALSE(media_file_for("/" + token + "/%00" + encode(files.audio()), token));
  for (std::string_view ext : {"wav", "flac", "mp3", "aiff", "aif", "m4a", "aac", "ogg", "MP3"}) {
    EXPECT_TRUE(is_audio_extension(ext)) << ext;
  }
  for (std::string_view ext : {"txt", "", "mp4", "wave", "opus"}) {
    EXPECT_FALSE(is_audio_extension(ext)) << ext;
  }
}
