// The test build of the desktop program in a real window, driven through WebKitGTK's WebDriver:
// the page from the application scheme, commands through the bridge, dialog answers supplied by
// the test, refusals, task answers and a preview from the local-file URL.
// Runs inside a virtual X display (CTest starts it with scripts/with-xvfb).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "shell/webdriver_support.hpp"
#include "support/wav.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using zelvo::testing::Driver;
using zelvo::testing::DriverSession;
using zelvo::testing::end_driver_session;
using zelvo::testing::Pages;
using zelvo::testing::PageServer;
using zelvo::testing::Reply;
using zelvo::testing::start_driver_session;

namespace {

// One mono 16-bit WAV file of `seconds` of a quiet tone.
void write_tone_wav(const fs::path& path, int rate, double seconds) {
  const auto frames = static_cast<uint32_t>(rate * seconds);
  std::string data;
  for (uint32_t i = 0; i < frames; ++i) {
    zelvo::testing::put_le(
        data, static_cast<uint16_t>(static_cast<int16_t>(3000 * std::sin(i * 0.05))), 2);
  }
  zelvo::testing::write_wav(path, {1, 1, static_cast<uint32_t>(rate), 16}, data);
}

// The processes under `pid` (the WebDriver, the program and the web view's helpers), one line
// each with their state, for a report of what a wait saw.
std::string process_tree(GPid pid) {
  const std::string command = "ps -o pid,ppid,stat,etime,wchan:24,args --forest -g " +
                              std::to_string(getpgid(pid)) + " 2>&1";
  std::string out;
  if (FILE* ps = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, ps) != nullptr) out += line;
    pclose(ps);
  }
  return out;
}

class WebDriverTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ =
        new fs::path(fs::temp_directory_path() / ("zelvo-webdriver-" + std::to_string(getpid())));
    fs::create_directories(*work_ / "data");
    fs::create_directories(*work_ / "music");
    write_tone_wav(*work_ / "music" / "preview tone.wav", 44100, 1.0);
    write_tone_wav(*work_ / "music" / "100% Pure.wav", 44100, 0.5);
    setenv("XDG_DATA_HOME", (*work_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*work_ / "cache").c_str(), 1);
    setenv("ZELVO_TEST_DIALOG_ANSWERS", (*work_ / "answers.json").c_str(), 1);
    // Where the web view would save a download.
    fs::create_directories(*work_ / "config");
    fs::create_directories(*work_ / "downloads");
    std::ofstream(*work_ / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (*work_ / "downloads").string() << "\"\n";
    setenv("XDG_CONFIG_HOME", (*work_ / "config").c_str(), 1);

    ASSERT_EQ(start_driver_session(wd_, ZELVO_WEBDRIVER, ZELVO_AUTOMATION_BIN), "");
    driver_ = wd_.driver;
    session_path_ = &wd_.session_path;
  }

  // What the window showed when a wait failed: the page's address and the processes.
  static std::string seen() {
    Driver quick(10);
    quick.set_base(wd_.base);
    const Reply address = quick.send("GET", *session_path_ + "/url");
    const char* id = wd_.process != nullptr ? g_subprocess_get_identifier(wd_.process) : nullptr;
    return "\n  page address: " + address.body.dump() + "\n  processes:\n" +
           (id != nullptr ? process_tree(std::atoi(id)) : std::string("(the WebDriver ended)\n"));
  }

  static void TearDownTestSuite() {
    end_driver_session(wd_);
    driver_ = nullptr;
    session_path_ = nullptr;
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
    EXPECT_EQ(reply.status, 200u) << "the script\n"
                                  << body << "\nwas answered " << reply.body.dump() << seen();
    return reply.body["value"];
  }

  static json invoke(const std::string& cmd, const json& args = json::object()) {
    return in_page("const call = window.__ZELVO__.invoke(" + json(cmd).dump() + ", " + args.dump() +
                   ");");
  }

  // "load_library" of an empty library as the bridge object hands it to the page: a table of the
  // key list alone, which the page's bridge module turns into no records.
  static ::testing::AssertionResult no_tracks(const json& answer) {
    const auto ok = answer.find("ok");
    if (ok != answer.end() && ok->is_object()) {
      const auto table = ok->find("trackTable");
      if (table != ok->end() && table->is_array() && table->size() == 1 &&
          table->front().is_array() && !table->front().empty() && table->front()[0] == "id") {
        return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure() << "not an empty library's table: " << answer.dump();
  }

  static json url() { return driver_->send("GET", *session_path_ + "/url").body["value"]; }

  // A mark in the page's memory: it survives as long as the interface's document does.
  static void mark_page() {
    EXPECT_EQ(in_page("window.__kept = 'state'; const call = Promise.resolve(window.__kept);"),
              json({{"ok", "state"}}));
  }
  static void expect_interface_kept(const std::string& what) {
    EXPECT_EQ(url(), "zelvo://localhost/index.html") << what;
    EXPECT_EQ(in_page("const call = Promise.resolve(window.__kept);"), json({{"ok", "state"}}))
        << what;
    EXPECT_TRUE(no_tracks(invoke("load_library"))) << what;
  }
  // Runs `statement` in the page after the script has answered, then gives the web view time
  // to act on it.
  static void in_page_later(const std::string& statement) {
    in_page("setTimeout(() => { " + statement + " }, 0); const call = Promise.resolve(null);");
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }

  static inline fs::path* work_ = nullptr;
  static inline DriverSession wd_;
  static inline Driver* driver_ = nullptr;
  static inline std::string* session_path_ = nullptr;
};

TEST_F(WebDriverTest, PageLoadsFromTheApplicationScheme) {
  Reply url = driver_->send("GET", *session_path_ + "/url");
  EXPECT_EQ(url.body["value"], "zelvo://localhost/index.html");
  Reply title = driver_->send("GET", *session_path_ + "/title");
  EXPECT_EQ(title.body["value"], "ZELV\xC3\x98 Prototype 0.1");
  // The module ran and drew into the root (React draws in a task of its own after the module
  // runs, so wait for it, up to 5 s); the style sheet applies.
  json drawn = in_page(
      "const root = document.getElementById('root');"
      "const call = new Promise((resolve) => {"
      "  const start = Date.now();"
      "  const look = () => root.childElementCount > 0 || Date.now() - start > 5000"
      "    ? resolve([root.childElementCount, document.styleSheets.length])"
      "    : setTimeout(look, 20);"
      "  look();"
      "});");
  ASSERT_TRUE(drawn.contains("ok")) << drawn.dump();
  EXPECT_GT(drawn["ok"][0].get<int>(), 0);
  EXPECT_GT(drawn["ok"][1].get<int>(), 0);
}

TEST_F(WebDriverTest, ProgramCommandsAnswerThroughTheBridge) {
  EXPECT_TRUE(no_tracks(invoke("load_library")));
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

TEST_F(WebDriverTest, TheWindowNeverLeavesTheInterface) {
  PageServer other(Pages{{"/page.html", "<p>another site</p>"}});
  mark_page();
  const std::string track = "file://" + (*work_ / "music" / "preview tone.wav").string();
  // What a file dropped on the window, a link or a script would open.
  const std::string away[] = {
      "location.href = " + json(track).dump() + ";",
      "location.href = " + json(other.url("/page.html")).dump() + ";",
      "location.href = 'about:blank';",
      "location.href = 'zelvo://localhost/assets/';",
      "window.open(" + json(other.url("/page.html?window")).dump() + ");",
      "const a = document.createElement('a'); a.href = " +
          json(other.url("/page.html?blank")).dump() +
          "; a.target = '_blank'; document.body.append(a); a.click(); a.remove();",
  };
  for (const std::string& statement : away) {
    in_page_later(statement);
    expect_interface_kept(statement);
  }
  // Loads asked of the view itself, as an address typed by a user would be: a page may not
  // open a file, but these may.
  gchar* file_uri =
      g_filename_to_uri((*work_ / "music" / "preview tone.wav").c_str(), nullptr, nullptr);
  const std::string direct[] = {file_uri, other.url("/page.html?direct")};
  g_free(file_uri);
  driver_->send("POST", *session_path_ + "/timeouts", {{"pageLoad", 3000}});
  for (const std::string& target : direct) {
    driver_->send("POST", *session_path_ + "/url", {{"url", target}});
    expect_interface_kept(target);
  }
  EXPECT_TRUE(other.requests().empty()) << json(other.requests()).dump();

  // Opening the interface page itself is a reload: a fresh page whose bridge works.
  in_page_later("location.reload();");
  EXPECT_EQ(url(), "zelvo://localhost/index.html");
  EXPECT_EQ(in_page("const call = Promise.resolve(window.__kept === undefined);"),
            json({{"ok", true}}));
  EXPECT_TRUE(no_tracks(invoke("load_library")));
}

TEST_F(WebDriverTest, AFileDroppedOnTheWindowChangesNothing) {
  mark_page();
  const std::string track = (*work_ / "music" / "preview tone.wav").string();
  gchar* out = nullptr;
  gint status = -1;
  const char* argv[] = {ZELVO_WINDOW_PROBE, "drop", track.c_str(), nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                           nullptr, &out, nullptr, &status, nullptr));
  const std::string said = out != nullptr ? out : "";
  g_free(out);
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << said;
  // The window takes no file: the drop is refused and the page never sees it.
  EXPECT_TRUE(said.starts_with("refused")) << said;
  std::this_thread::sleep_for(std::chrono::seconds(2));
  expect_interface_kept("drop: " + said);
}

TEST_F(WebDriverTest, DownloadsAreRefused) {
  mark_page();
  const std::string download = R"(
    const a = document.createElement('a');
    a.href = HREF; a.download = 'saved.bin';
    document.body.append(a); a.click(); a.remove();)";
  for (const std::string& href : {std::string("URL.createObjectURL(new Blob(['downloaded']))"),
                                  std::string("'/index.html'")}) {
    std::string statement = download;
    statement.replace(statement.find("HREF"), 4, href);
    in_page_later(statement);
    expect_interface_kept(href);
  }
  EXPECT_TRUE(fs::is_empty(*work_ / "downloads"));
}

// Calls three commands from a frame's own bridge handler and reports every outcome to
// `report` (a URL of the test's server).
std::string frame_attack(const std::string& report, const std::string& track,
                         const std::string& secret) {
  const json calls = json::array({json::array({"load_library", json::object()}),
                                  json::array({"import_music_file", {{"path", track}}}),
                                  json::array({"read_rekordbox_xml", {{"path", secret}}})});
  return R"(<!doctype html><script>
const report = (text) => fetch()" +
         json(report).dump() + R"(, { method: 'POST', body: text });
const handler = window.webkit && window.webkit.messageHandlers.zelvo;
report((handler ? 'handler' : 'no handler') + (window.__ZELVO__ ? ', bridge object' : ''));
for (const [cmd, args] of )" +
         calls.dump() + R"() {
  if (!handler) break;
  handler.postMessage(JSON.stringify({ cmd, args })).then(
    (reply) => report(cmd + ' answered ' + String(reply)),
    (error) => report(cmd + ' failed ' + String(error)));
}
</script>)";
}

TEST_F(WebDriverTest, FramesGetNothingFromTheBridge) {
  const fs::path secret = *work_ / "secret.xml";
  std::ofstream(secret) << "<SECRET>only for the interface</SECRET>";
  const fs::path track = *work_ / "music" / "frame import.wav";
  write_tone_wav(track, 8000, 0.2);
  PageServer other(Pages{});
  const std::string attack = frame_attack(other.url("/report"), track.string(), secret.string());
  PageServer site(Pages{{"/frame.html", attack}});

  // A frame of another site, and a sandboxed frame of no origin at all.
  in_page_later(
      "const f = document.createElement('iframe'); f.id = 'other-site'; f.src = " +
      json(site.url("/frame.html")).dump() +
      "; document.body.append(f);"
      "const g = document.createElement('iframe'); g.sandbox = 'allow-scripts'; g.srcdoc = " +
      json(attack).dump() + "; document.body.append(g);");
  std::this_thread::sleep_for(std::chrono::seconds(2));

  // Whatever a frame holds, a message from it is answered with nothing.
  Reply frame = driver_->send("POST", *session_path_ + "/element",
                              {{"using", "css selector"}, {"value", "#other-site"}});
  ASSERT_EQ(frame.status, 200u) << frame.body.dump();
  ASSERT_EQ(driver_->send("POST", *session_path_ + "/frame", {{"id", frame.body["value"]}}).status,
            200u);
  json direct = in_page(
      "const handler = window.webkit.messageHandlers.zelvo;\n"
      "const post = (cmd, args) => handler.postMessage(JSON.stringify({ cmd, args }))"
      ".then((r) => String(r), (e) => 'failed ' + String(e));\n"
      "const call = Promise.all([post('load_library', {}), post('read_rekordbox_xml', { path: " +
      json(secret.string()).dump() + " })]);");
  driver_->send("POST", *session_path_ + "/frame/parent", json::object());
  EXPECT_EQ(direct, json({{"ok", {"undefined", "undefined"}}}));

  for (const std::string& seen : other.requests()) {
    EXPECT_EQ(seen.find("answered o"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("answered t"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("answered e"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("failed"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("SECRET"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("bridge object"), std::string::npos) << seen;
  }
  // Nothing ran: the library is as empty as before, and the interface itself still works.
  EXPECT_TRUE(no_tracks(invoke("load_library")));
  EXPECT_EQ(url(), "zelvo://localhost/index.html");
}

// The names of the threads of the WebDriver's web processes (the page's among them).
std::multiset<std::string> web_process_threads(GSubprocess* driver) {
  const char* id = driver != nullptr ? g_subprocess_get_identifier(driver) : nullptr;
  if (id == nullptr) return {};
  const std::string command = "for p in $(pgrep -g " + std::to_string(getpgid(std::atoi(id))) +
                              " -x WebKitWebProces); do cat /proc/$p/task/*/comm; done";
  std::multiset<std::string> names;
  if (FILE* list = popen(command.c_str(), "r")) {
    char line[64];
    while (fgets(line, sizeof line, list) != nullptr) names.insert(std::strtok(line, "\n"));
    pclose(list);
  }
  return names;
}

TEST_F(WebDriverTest, UnderASoftwareGlThePageIsPaintedByTheCpu) {
  // The virtual display offers GL only through Mesa's software rasterizer: the page's tiles
  // are painted on CPU threads, and no GL painting thread runs in the page's process.
  mark_page();
  const auto threads = web_process_threads(wd_.process);
  ASSERT_FALSE(threads.empty()) << seen();
  EXPECT_EQ(threads.count("SkiaGPUWorker"), 0u) << seen();
  EXPECT_GT(threads.count("SkiaCPUWorker"), 0u) << seen();
}

TEST_F(WebDriverTest, PreviewLoadsFromTheLocalFileUrl) {
  for (const auto& [name, seconds] :
       {std::pair<std::string, double>{"preview tone.wav", 1.0}, {"100% Pure.wav", 0.5}}) {
    const std::string wav = (*work_ / "music" / name).string();
    json loaded = in_page(
        "const audio = new Audio(window.__ZELVO__.convertFileSrc(" + json(wav).dump() +
        "));\n"
        "const call = new Promise((resolve, reject) => {\n"
        "  const known = () => Number.isFinite(audio.duration) && resolve(audio.duration);\n"
        "  audio.addEventListener('loadedmetadata', known);\n"
        "  audio.addEventListener('durationchange', known);\n"
        "  audio.addEventListener('error', () => reject('media error ' + audio.error.code));\n"
        "  setTimeout(() => reject('no known duration after 30 s: ' + String(audio.duration) +\n"
        "    ', ready state ' + audio.readyState + ', network state ' + audio.networkState), "
        "30000);\n"
        "});");
    ASSERT_TRUE(loaded.contains("ok")) << name << ": " << loaded.dump();
    EXPECT_NEAR(loaded["ok"].get<double>(), seconds, 0.05) << name;
  }

  json refused = in_page(
      "const audio = new Audio(window.__ZELVO__.convertFileSrc('/etc/passwd'));\n"
      "const call = new Promise((resolve, reject) => {\n"
      "  audio.addEventListener('loadedmetadata', () => resolve(audio.duration));\n"
      "  audio.addEventListener('error', () => reject('media error'));\n"
      "});");
  EXPECT_EQ(refused, json({{"err", "media error"}}));
}

}  // namespace
