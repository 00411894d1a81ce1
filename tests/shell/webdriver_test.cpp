// The test build of the desktop program in a real window, driven through WebKitGTK's WebDriver:
// the page from the application scheme, commands through the bridge, dialog answers supplied by
// the test, refusals, task answers and a preview from the local-file URL.
// Runs inside a virtual X display (CTest starts it with xvfb-run).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Reply {
  unsigned status = 0;
  json body;
};

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// One mono 16-bit WAV file of `seconds` of a quiet tone.
void write_wav(const fs::path& path, int rate, double seconds) {
  const auto frames = static_cast<uint32_t>(rate * seconds);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 2));
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    u16(static_cast<uint16_t>(static_cast<int16_t>(3000 * std::sin(i * 0.05))));
  }
}

class Driver {
 public:
  Driver() : session_(soup_session_new_with_options("timeout", 120, nullptr)) {}
  ~Driver() { g_object_unref(session_); }

  Reply send(const char* method, const std::string& path, const json& body = nullptr) {
    const std::string url = base_ + path;
    SoupMessage* msg = soup_message_new(method, url.c_str());
    if (!body.is_null()) {
      const std::string text = body.dump();
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
      g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session_, msg, nullptr, &error);
    Reply reply;
    if (answer != nullptr) {
      reply.status = soup_message_get_status(msg);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
      reply.body = json::parse(std::string(data, size), nullptr, false);
      g_bytes_unref(answer);
    }
    g_clear_error(&error);
    g_object_unref(msg);
    return reply;
  }

  void set_base(std::string base) { base_ = std::move(base); }

 private:
  SoupSession* session_;
  std::string base_;
};

class WebDriverTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ =
        new fs::path(fs::temp_directory_path() / ("zelvo-webdriver-" + std::to_string(getpid())));
    fs::create_directories(*work_ / "data");
    fs::create_directories(*work_ / "music");
    write_wav(*work_ / "music" / "preview tone.wav", 44100, 1.0);
    setenv("XDG_DATA_HOME", (*work_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*work_ / "cache").c_str(), 1);
    setenv("ZELVO_TEST_DIALOG_ANSWERS", (*work_ / "answers.json").c_str(), 1);

    const int port = free_port();
    const std::string port_arg = "--port=" + std::to_string(port);
    const char* argv[] = {ZELVO_WEBDRIVER, port_arg.c_str(), nullptr};
    GError* error = nullptr;
    driver_process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
    ASSERT_NE(driver_process_, nullptr) << (error ? error->message : "");

    driver_ = new Driver();
    driver_->set_base("http://127.0.0.1:" + std::to_string(port));
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
      ready = driver_->send("GET", "/status").status == 200;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ready) << "the WebDriver did not start";

    const json caps = {{"capabilities",
                        {{"alwaysMatch",
                          {{"webkitgtk:browserOptions",
                            {{"binary", ZELVO_AUTOMATION_BIN}, {"args", json::array()}}}}}}}};
    Reply created = driver_->send("POST", "/session", caps);
    ASSERT_EQ(created.status, 200u) << created.body.dump();
    session_path_ =
        new std::string("/session/" + created.body["value"]["sessionId"].get<std::string>());
    driver_->send("POST", *session_path_ + "/timeouts", {{"script", 120000}});
  }

  static void TearDownTestSuite() {
    if (driver_ != nullptr && session_path_ != nullptr) driver_->send("DELETE", *session_path_);
    if (driver_process_ != nullptr) {
      g_subprocess_force_exit(driver_process_);
      g_subprocess_wait(driver_process_, nullptr, nullptr);
      g_object_unref(driver_process_);
    }
    delete driver_;
    delete session_path_;
    if (work_ != nullptr) fs::remove_all(*work_);
    delete work_;
  }

  static void answers(const json& value) { std::ofstream(*work_ / "answers.json") << value.dump(); }

  // Runs `body` (which ends by resolving or rejecting a promise named `call`) in the page and
  // returns {"ok": value} or {"err": error}.
  static json in_page(const std::string& body) {
    const std::string script = "const done = arguments[arguments.length - 1];\n" + body +
                               "\ncall.then((v) => done({ ok: v === undefined ? null : v }),"
                               " (e) => done({ err: String(e) }));";
    Reply reply = driver_->send("POST", *session_path_ + "/execute/async",
                                {{"script", script}, {"args", json::array()}});
    EXPECT_EQ(reply.status, 200u) << reply.body.dump();
    return reply.body["value"];
  }

  static json invoke(const std::string& cmd, const json& args = json::object()) {
    return in_page("const call = window.__ZELVO__.invoke(" + json(cmd).dump() + ", " + args.dump() +
                   ");");
  }

  static inline fs::path* work_ = nullptr;
  static inline GSubprocess* driver_process_ = nullptr;
  static inline Driver* driver_ = nullptr;
  static inline std::string* session_path_ = nullptr;
};

TEST_F(WebDriverTest, PageLoadsFromTheApplicationScheme) {
  Reply url = driver_->send("GET", *session_path_ + "/url");
  EXPECT_EQ(url.body["value"], "zelvo://localhost/index.html");
  Reply title = driver_->send("GET", *session_path_ + "/title");
  EXPECT_EQ(title.body["value"], "ZELV\xC3\x98 Prototype 0.1");
  // The module ran and drew into the root; the style sheet applies.
  json drawn = in_page(
      "const call = Promise.resolve([document.getElementById('root').childElementCount,"
      " document.styleSheets.length]);");
  ASSERT_TRUE(drawn.contains("ok")) << drawn.dump();
  EXPECT_GT(drawn["ok"][0].get<int>(), 0);
  EXPECT_GT(drawn["ok"][1].get<int>(), 0);
}

TEST_F(WebDriverTest, ProgramCommandsAnswerThroughTheBridge) {
  EXPECT_EQ(invoke("load_library"), json({{"ok", json::array()}}));
  EXPECT_TRUE(fs::exists(*work_ / "data" / "app.zelvo.r3avereroz" / "zelvo-library.sqlite3"));
  EXPECT_EQ(invoke("x"), json({{"err", "Command x not found"}}));
  json bad = invoke("update_track_key", {{"trackId", "7"}, {"trackKey", "8A"}});
  ASSERT_TRUE(bad.contains("err")) << bad.dump();
  EXPECT_TRUE(bad["err"].get<std::string>().starts_with(
      "invalid args `trackId` for command `update_track_key`"))
      << bad.dump();
}

TEST_F(WebDriverTest, TaskAnswersReachThePageThroughTheMainLoop) {
  // A task command runs on the worker threads; its error still arrives as the page's answer.
  json missing = invoke("analyse_track", {{"trackId", 424242}});
  ASSERT_TRUE(missing.contains("err")) << missing.dump();
  EXPECT_FALSE(missing["err"].get<std::string>().empty());
  json no_id = invoke("analyse_track");
  ASSERT_TRUE(no_id.contains("err")) << no_id.dump();
  EXPECT_EQ(no_id["err"],
            "invalid args `trackId` for command `analyse_track`: command "
            "analyse_track missing required key trackId");
}

TEST_F(WebDriverTest, DialogsAnswerWithTheTestsValues) {
  answers({{"plugin:dialog|open", "/music/set"}, {"plugin:dialog|confirm", false}});
  EXPECT_EQ(invoke("plugin:dialog|open", {{"options", {{"directory", true}, {"multiple", false}}}}),
            json({{"ok", "/music/set"}}));
  EXPECT_EQ(in_page("const call = window.confirm('Remove these tracks?');"), json({{"ok", false}}));
  answers({{"plugin:dialog|open", json::array({"/a.mp3", "/b.wav"})},
           {"plugin:dialog|confirm", true},
           {"plugin:dialog|message", nullptr}});
  EXPECT_EQ(invoke("plugin:dialog|open", {{"options", {{"multiple", true}}}}),
            json({{"ok", {"/a.mp3", "/b.wav"}}}));
  EXPECT_EQ(in_page("const call = window.confirm('Sure?');"), json({{"ok", true}}));
  // alert returns at once, without waiting for the message box.
  EXPECT_EQ(in_page("const call = Promise.resolve(window.alert('Done'));"),
            json({{"ok", nullptr}}));
  answers({{"plugin:dialog|open", nullptr}});
  EXPECT_EQ(invoke("plugin:dialog|open", {{"options", {{"directory", true}}}}),
            json({{"ok", nullptr}}));
}

TEST_F(WebDriverTest, ShellCommandsOutsideThePermissionListAreRefused) {
  EXPECT_EQ(invoke("plugin:window|close"),
            json({{"err", "Command plugin:window|close not allowed by ACL"}}));
  EXPECT_EQ(invoke("plugin:dialog|save"),
            json({{"err", "Command plugin:dialog|save not allowed by ACL"}}));
  EXPECT_EQ(invoke("plugin:path|join"),
            json({{"err", "Command plugin:path|join not implemented"}}));
  // The window is still there.
  EXPECT_EQ(driver_->send("GET", *session_path_ + "/url").body["value"],
            "zelvo://localhost/index.html");
}

TEST_F(WebDriverTest, APageOfAnotherOriginGetsNoCommand) {
  Reply away = driver_->send("POST", *session_path_ + "/url", {{"url", "about:blank"}});
  ASSERT_EQ(away.status, 200u) << away.body.dump();
  EXPECT_EQ(invoke("load_library"), json({{"err", "Command load_library not allowed by ACL"}}));
  EXPECT_EQ(invoke("plugin:dialog|open"),
            json({{"err", "Command plugin:dialog|open not allowed by ACL"}}));
  Reply back =
      driver_->send("POST", *session_path_ + "/url", {{"url", "zelvo://localhost/index.html"}});
  ASSERT_EQ(back.status, 200u) << back.body.dump();
  EXPECT_EQ(invoke("load_library"), json({{"ok", json::array()}}));
}

TEST_F(WebDriverTest, PreviewLoadsFromTheLocalFileUrl) {
  const std::string wav = (*work_ / "music" / "preview tone.wav").string();
  json loaded = in_page(
      "const audio = new Audio(window.__ZELVO__.convertFileSrc(" + json(wav).dump() +
      "));\n"
      "const call = new Promise((resolve, reject) => {\n"
      "  audio.addEventListener('loadedmetadata', () => resolve(audio.duration));\n"
      "  audio.addEventListener('error', () => reject('media error ' + audio.error.code));\n"
      "});");
  ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
  EXPECT_NEAR(loaded["ok"].get<double>(), 1.0, 0.05);

  json refused = in_page(
      "const audio = new Audio(window.__ZELVO__.convertFileSrc('/etc/passwd'));\n"
      "const call = new Promise((resolve, reject) => {\n"
      "  audio.addEventListener('loadedmetadata', () => resolve(audio.duration));\n"
      "  audio.addEventListener('error', () => reject('media error'));\n"
      "});");
  EXPECT_EQ(refused, json({{"err", "media error"}}));
}

}  // namespace
