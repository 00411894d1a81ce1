// The loopback server behind the local-file URLs of previews, over real sockets: what it
// answers, and to whom.
#include "shell/media_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/media_support.hpp"

namespace fs = std::filesystem;
using namespace zelvo::shell;
using namespace zelvo::testing;

namespace {

// The server as the program starts it (it serves from a thread of its own).
class Server {
 public:
  Server() {
    auto started = MediaServer::start("zelvo://localhost");
    if (!started) return;
    server_ = std::move(*started);
    const std::string& base = server_->base_url();
    port_ = std::stoi(base.substr(base.find(':', 5) + 1));
  }
  const std::string& base_url() const { return server_->base_url(); }
  int port() const { return port_; }

 private:
  // Owned here, so the server lives exactly as long as this Server object and each test gets its
  // own.
  std::unique_ptr<MediaServer> server_;
  int port_ = 0;
};

}  // namespace

TEST(MediaServer, RangeRequestIsAnsweredWithThoseBytes) {
  Files files;
  Server server;
  ASSERT_TRUE(server.base_url().starts_with("http://127.0.0.1:"));
  const std::string target =
      server.base_url().substr(server.base_url().find('/', 7)) + encode(files.audio());

  // Range ends are inclusive, so 100-199 asks for 100 bytes, answered with 206 and a Content-Range
  // naming the file's 5000-byte total.
  Response part = request(server.port(), "GET", target, "Range: bytes=100-199\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, files.audio_bytes.substr(100, 100));
  EXPECT_TRUE(part.has_header("Content-Range: bytes 100-199/5000")) << part.head;
  EXPECT_TRUE(part.has_header("Content-Type: audio/mpeg")) << part.head;
  EXPECT_TRUE(part.has_header("Access-Control-Allow-Origin: zelvo://localhost")) << part.head;

  // An open-ended range runs to the last byte: from 4990 in a 5000-byte file that is 10 bytes.
  Response tail = request(server.port(), "GET", target, "Range: bytes=4990-\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, files.audio_bytes.substr(4990));

  Response whole = request(server.port(), "GET", target);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, files.audio_bytes);
  EXPECT_TRUE(whole.has_header("Accept-Ranges: bytes")) << whole.head;

  // A first byte at or past the end (9000 against 5000) cannot be satisfied, so the answer is 416,
  // not the whole file.
  Response beyond = request(server.port(), "GET", target, "Range: bytes=9000-9100\r\n");
  EXPECT_EQ(beyond.status, 416);

  // HEAD gets the headers of the full response, including its 5000-byte length, but no body.
  Response head = request(server.port(), "HEAD", target);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_TRUE(head.has_header("Content-Length: 5000")) << head.head;

  EXPECT_EQ(request(server.port(), "POST", target).status, 405);
}

TEST(MediaServer, RefusesWithoutTheTokenAndOutsideAudioFiles) {
  Files files;
  Server server;
  const std::string prefix = server.base_url().substr(server.base_url().find('/', 7));
  // The prefix has the form "/TOKEN/", so dropping the first and last characters leaves the token
  // itself.
  const std::string token = prefix.substr(1, prefix.size() - 2);
  // This has the token's length but is built from one letter chosen to differ from the token's
  // first character, so it can never equal the token.
  const std::string wrong_token(token.size(), token[0] == 'a' ? 'b' : 'a');
  // Each case pairs a label, used in failure messages, with a target: one misses the token, and
  // the rest carry the right token but name something that is not a readable absolute audio file,
  // including a relative path and one that climbs out with "..".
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
  // Every refusal must be a 4xx client error, and its body must not contain "secret".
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
  // An empty expected token refuses even a correctly prefixed path.
  EXPECT_FALSE(media_file_for("/" + token + "/" + files.audio(), ""));
  EXPECT_FALSE(media_file_for("/" + token + files.audio(), token));
  // An embedded NUL is refused both before the path and before a trailing ".mp3", so a name cannot
  // seem to end in an audio extension past it.
  EXPECT_FALSE(media_file_for("/" + token + "/" + std::string(1, '\0') + files.audio(), token));
  EXPECT_FALSE(
      media_file_for("/" + token + "/" + files.audio() + std::string(1, '\0') + ".mp3", token));
  // Extensions are matched without regard to case, as "MP3" shows.
  for (std::string_view ext : {"wav", "flac", "mp3", "aiff", "aif", "m4a", "aac", "ogg", "MP3"}) {
    EXPECT_TRUE(is_audio_extension(ext)) << ext;
  }
  for (std::string_view ext : {"txt", "", "mp4", "wave", "opus"}) {
    EXPECT_FALSE(is_audio_extension(ext)) << ext;
  }
}

// check_request_head judges the raw bytes read so far. Status is 0 unless the verdict is Refuse.
TEST(RequestHead, OnlyAGetOrHeadWithoutABodyIsServed) {
  using V = RequestHead::Verdict;
  struct Case {
    std::string bytes;
    V verdict;
    unsigned status;
  };
  const std::string get = "GET /t/a.wav HTTP/1.1\r\nHost: 127.0.0.1:1\r\n";
  // A head stays Incomplete until the empty line ending it arrives. Content-Length 0 is the only
  // body header allowed. Any other length, a repeated or folded one, "00", a space before the
  // colon, or any Transfer-Encoding gets 413. A POST gets 405 even with a huge length, so the
  // method is judged first.
  const Case cases[] = {
      {get + "\r\n", V::Serve, 0},
      {"HEAD /t/a.wav HTTP/1.1\r\n\r\n", V::Serve, 0},
      {"\r\n\r\nGET /t/a.wav HTTP/1.1\r\n\r\n", V::Serve, 0},  // empty lines first are ignored
      {"GET /t/a.wav HTTP/1.1\nHost: x\n\n", V::Serve, 0},     // bare line feeds
      {get + "Content-Length: 0\r\nExpect: 100-continue\r\n\r\n", V::Serve, 0},
      {"", V::Incomplete, 0},
      {"GET /t/a.wav HTT", V::Incomplete, 0},
      {get, V::Incomplete, 0},
      {get + "X-a: aaaa", V::Incomplete, 0},
      {get + "\r", V::Incomplete, 0},
      {"POST /t/a.wav HTTP/1.1\r\n\r\n", V::Refuse, 405},
      {"POST /t/a.wav HTTP/1.1\r\nContent-Length: 1099511627776\r\n\r\n", V::Refuse, 405},
      {"get /t/a.wav HTTP/1.1\r\n\r\n", V::Refuse, 405},  // methods are case-sensitive
      {"OPTIONS * HTTP/1.1\r\n\r\n", V::Refuse, 405},
      {"GETX /t/a.wav HTTP/1.1\r\n\r\n", V::Refuse, 405},
      {get + "Content-Length: 5\r\n\r\nhello", V::Refuse, 413},
      {get + "content-length:1099511627776\r\n\r\n", V::Refuse, 413},
      {get + "CONTENT-LENGTH: 00\r\n\r\n", V::Refuse, 413},
      {get + "Content-Length : 5\r\n\r\n", V::Refuse, 413},
      {get + "X-a: b\r\n Content-Length: 5\r\n\r\n", V::Refuse, 413},  // folded into X-a
      {get + "Content-Length: 0\r\nContent-Length: 5\r\n\r\n", V::Refuse, 413},
      {get + "Transfer-Encoding: chunked\r\n\r\n", V::Refuse, 413},
      {get + "Transfer-Encoding: identity\r\n\r\n", V::Refuse, 413},
      {"GET\r\n\r\n", V::Refuse, 400},
      {" GET /t/a.wav HTTP/1.1\r\n\r\n", V::Refuse, 400},
  };
  for (const Case& c : cases) {
    const RequestHead head = check_request_head(c.bytes);
    EXPECT_EQ(head.verdict, c.verdict) << c.bytes;
    EXPECT_EQ(head.status, c.status) << c.bytes;
  }
}

TEST(MediaServer, RangesFollowHttpRules) {
  Files files;
  Server server;
  const std::string target =
      server.base_url().substr(server.base_url().find('/', 7)) + encode(files.audio());
  struct Case {
    const char* range;
    int status;
    // from and count give the expected body as a slice of the file.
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
    // Content-Length must match the bytes actually received in every case, so a 416 must say 0. A
    // missing header compares as "absent" and fails.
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
  Server server;
  const std::string target =
      server.base_url().substr(server.base_url().find('/', 7)) + encode(files.audio());
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(request(server.port(), "GET", target).status, 200);
  for (const std::string& host : std::vector<std::string>{
           "localhost:" + port, "127.0.0.1", "127.0.0.1:1", "attacker.example:" + port,
           "attacker.example", "127.0.0.1.attacker.example:" + port, std::string()}) {
    Response r = request(server.port(), "GET", target, "", host);
    EXPECT_EQ(r.status, 403) << "Host: " << host;
    // A refused request's body must not contain the file's first 100 bytes.
    EXPECT_TRUE(r.body.find(files.audio_bytes.substr(0, 100)) == std::string::npos) << host;
  }
}

TEST(MediaServer, EveryFileNameAUserCanHavePreviews) {
  Files files;
  Server server;
  const std::string prefix = server.base_url().substr(server.base_url().find('/', 7));
  // Each name holds its own bytes, so a name decoded twice would be answered with another
  // file's bytes ("x%41.wav" and "xA.wav") or not at all.
  const std::string names[] = {
      "100% Pure.wav", "%20.wav",     "x%41.wav",      "xA.wav",  "a#b?.wav",
      "c+d&e=f;g.wav", "Ä ñ 音.flac", "%E2%82%AC.mp3", "50%.ogg", "%%.aiff",
  };
  // Each file's content names its own index, so getting another file's bytes shows up as a wrong
  // body.
  for (size_t i = 0; i < std::size(names); ++i) {
    std::ofstream(files.dir / names[i], std::ios::binary) << "bytes of file " << i;
  }
  for (size_t i = 0; i < std::size(names); ++i) {
    // The path is percent-encoded once, so the server must decode it exactly once to find the
    // file.
    Response r = request(server.port(), "GET", prefix + encode((files.dir / names[i]).string()));
    EXPECT_EQ(r.status, 200) << names[i];
    EXPECT_EQ(r.body, "bytes of file " + std::to_string(i)) << names[i];
  }
}
