// The command bridge's answers in the real window of the test build, driven through WebKitGTK's
// WebDriver: small and very large answers reach the page whole, many calls at once each get
// their own exactly once, errors still reject with their text, the library sent as a table
// reaches the page as that very table, and a message without the key gets nothing.
// Runs inside a virtual X display (CTest starts it with xvfb-run).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "awkward_tracks.hpp"
#include "library/commands/commands.hpp"
#include "library/library_db.hpp"
#include "shell/js_difference.hpp"
#include "shell/webdriver_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using zelvo::library::AppHandle;
using zelvo::testing::Driver;
using zelvo::testing::DriverSession;
using zelvo::testing::end_driver_session;
using zelvo::testing::Reply;
using zelvo::testing::start_driver_session;

namespace {

constexpr int kScriptSeconds = 300;

// Text that every step between the file and the page's value must keep: quotes and backslashes
// that JSON escapes, control characters, two- to four-byte UTF-8.
const std::string kMixed = "<T n=\"Ø \\ Beyoncé\tçå\"/>\n\x01 ‰ 🎧 \x7f";

std::string text_of_size(std::size_t size, std::size_t seed) {
  std::string text;
  text.reserve(size + kMixed.size());
  text += std::to_string(seed) + ":";
  while (text.size() < size) {
    text += kMixed;
    text += std::to_string(text.size());
  }
  // Cut at a character boundary, never inside a multi-byte sequence.
  std::size_t end = std::min(size, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
    --end;
  }
  text.resize(end);
  return text;
}

std::string sha256(const std::string& bytes) {
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string digest(hex);
  g_free(hex);
  return digest;
}

// In the page: the SHA-256 of a string's UTF-8 bytes, as lower-case hex.
const std::string kPageDigest = R"(
const digest = async (text) => {
  const hash = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, "0")).join("");
};
)";

class BridgeWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new fs::path(fs::temp_directory_path() /
                         ("zelvo-bridge-window-" + std::to_string(getpid())));
    fs::create_directories(*work_ / "data");
    setenv("XDG_DATA_HOME", (*work_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*work_ / "cache").c_str(), 1);
    setenv("ZELVO_TEST_DIALOG_ANSWERS", (*work_ / "answers.json").c_str(), 1);

    // A 100 MB answer, made and checked in a sanitizer build on a loaded machine, takes minutes.
    ASSERT_EQ(start_driver_session(wd_, ZELVO_WEBDRIVER, ZELVO_AUTOMATION_BIN, kScriptSeconds,
                                   kScriptSeconds + 60),
              "");
    driver_ = wd_.driver;
    session_path_ = &wd_.session_path;
  }

  static void TearDownTestSuite() {
    end_driver_session(wd_);
    driver_ = nullptr;
    session_path_ = nullptr;
    if (work_ != nullptr) fs::remove_all(*work_);
    delete work_;
  }

  // Runs `body` (which ends by resolving or rejecting a promise named `call`) in the page and
  // returns {"ok": value} or {"err": error}.
  static json in_page(const std::string& body) {
    const std::string script = "const done = arguments[arguments.length - 1];\n" + kPageDigest +
                               body +
                               "\ncall.then((v) => done({ ok: v === undefined ? null : v }),"
                               " (e) => done({ err: String(e) }));";
    Reply reply = driver_->send("POST", *session_path_ + "/execute/async",
                                {{"script", script}, {"args", json::array()}});
    EXPECT_EQ(reply.status, 200u) << reply.body.dump();
    return reply.body["value"];
  }

  static fs::path write_file(const std::string& name, const std::string& bytes) {
    const fs::path path = *work_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static inline fs::path* work_ = nullptr;
  static inline DriverSession wd_;
  static inline Driver* driver_ = nullptr;
  static inline std::string* session_path_ = nullptr;
};

TEST_F(BridgeWindowTest, AnswersOfEverySizeArriveWholeAndEqual) {
  // A file's text is answered as one JSON string: the page's value must be that very text.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{10} << 20, std::size_t{100} << 20}) {
    const std::string text = text_of_size(size, size);
    const fs::path file = write_file("answer-" + std::to_string(size) + ".xml", text);
    json got = in_page("const call = window.__ZELVO__.invoke('read_rekordbox_xml', { path: " +
                       json(file.string()).dump() +
                       " }).then(async (value) => [typeof value, await digest(value)]);");
    fs::remove(file);
    ASSERT_TRUE(got.contains("ok")) << size << ": " << got.dump().substr(0, 500);
    EXPECT_EQ(got["ok"][0], "string") << size;
    EXPECT_EQ(got["ok"][1], sha256(text)) << size;
  }
}

TEST_F(BridgeWindowTest, ManyCallsAtOnceEachGetTheirOwnAnswerOnce) {
  // 200 calls in flight together: small and large answers, errors and unknown commands mixed.
  // Each promise settles once by nature; a lost answer would leave one pending (the script
  // times out), a crossed one would show another call's digest.
  constexpr int kCalls = 200;
  json calls = json::array();
  std::vector<json> expected;
  for (int i = 0; i < kCalls; ++i) {
    if (i % 10 == 3) {
      calls.push_back({"x" + std::to_string(i), json::object()});
      expected.push_back({{"err", "Command x" + std::to_string(i) + " not found"}});
      continue;
    }
    if (i % 10 == 7) {
      const fs::path bad =
          write_file("bad-" + std::to_string(i) + ".xml", "caf\xe9 " + std::to_string(i));
      calls.push_back({"read_rekordbox_xml", {{"path", bad.string()}}});
      expected.push_back({{"err", "stream did not contain valid UTF-8"}});
      continue;
    }
    const std::string text = text_of_size(i % 4 == 0 ? 300'000 + i * 997 : 10 + i, i);
    const fs::path file = write_file("many-" + std::to_string(i) + ".xml", text);
    calls.push_back({"read_rekordbox_xml", {{"path", file.string()}}});
    expected.push_back({{"ok", sha256(text)}});
  }
  json got = in_page(
      "const calls = " + calls.dump() +
      ";\n"
      "let settled = 0;\n"
      "const call = Promise.all(calls.map(([cmd, args]) => window.__ZELVO__.invoke(cmd, args)"
      ".then(async (value) => ({ ok: await digest(value) }), (error) => ({ err: String(error) }))"
      ".finally(() => { settled += 1; })))"
      ".then((answers) => ({ answers, settled }));");
  ASSERT_TRUE(got.contains("ok")) << got.dump().substr(0, 2000);
  const json& answers = got["ok"]["answers"];
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(got["ok"]["settled"], kCalls);
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i], expected[i]) << "call " << i;
}

TEST_F(BridgeWindowTest, ErrorAnswersStillRejectWithTheirText) {
  const fs::path bad = write_file("bad.xml", std::string(200'000, 'a') + "\xff");
  EXPECT_EQ(in_page("const call = window.__ZELVO__.invoke('read_rekordbox_xml', { path: " +
                    json(bad.string()).dump() + " });"),
            json({{"err", "stream did not contain valid UTF-8"}}));
  EXPECT_EQ(in_page("const call = window.__ZELVO__.invoke('x');"),
            json({{"err", "Command x not found"}}));
  const fs::path missing = *work_ / "no such file.xml";
  json gone = in_page("const call = window.__ZELVO__.invoke('read_rekordbox_xml', { path: " +
                      json(missing.string()).dump() + " });");
  ASSERT_TRUE(gone.contains("err")) << gone.dump();
  EXPECT_FALSE(gone["err"].get<std::string>().empty());
}

TEST_F(BridgeWindowTest, TheLibraryReachesThePageAsItsTable) {
  // The program's own library, which it made at start.
  const auto app = AppHandle::with_data_dir(*work_ / "data" / "app.zelvo.r3avereroz");
  {
    auto conn = zelvo::library::open_library_db(app);
    ASSERT_TRUE(conn) << conn.error();
    zelvo::testing::add_awkward_tracks(*conn, kMixed);
    if (HasFatalFailure()) return;
  }
  const zelvo::library::CommandResult table =
      zelvo::library::load_library(app, zelvo::library::TrackListForm::Table);
  ASSERT_TRUE(table) << table.error();

  // The bridge object hands the table on, marked as one, for the page's bridge module to make
  // the records (its unit tests hold it to the object form). Here: the page's value against
  // what JSON.parse makes of the table's text, the same text from JSON.stringify and the same
  // values of the same make (numbers by Object.is, so -0 is not 0). The answer's text as it
  // arrived shows that it came as a table.
  json got = in_page("const tableText = " + json(*table).dump() + ";\n" +
                     std::string(zelvo::testing::kJsDifference) + R"JS(
const parse = JSON.parse;
let arrived = "";
JSON.parse = function (text, ...rest) {
  if (typeof text === "string" && text.length > 100000) arrived = text.slice(0, 8);
  return parse.call(this, text, ...rest);
};
const call = window.__ZELVO__.invoke("load_library").finally(() => { JSON.parse = parse; })
  .then((answer) => {
    const expected = parse(tableText);
    return { arrived, marks: Object.keys(answer), count: answer.trackTable.length - 1,
             difference: difference(answer.trackTable, expected, "table"),
             sameText: JSON.stringify(answer.trackTable) === JSON.stringify(expected) };
  });)JS");
  ASSERT_TRUE(got.contains("ok")) << got.dump().substr(0, 2000);
  EXPECT_EQ(got["ok"], json({{"arrived", "[[\"id\",\""},
                             {"marks", {"trackTable"}},
                             {"count", 3000},
                             {"difference", nullptr},
                             {"sameText", true}}));

  auto conn = zelvo::library::open_library_db(app);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_TRUE(conn->execute("DELETE FROM tracks"));
}

TEST_F(BridgeWindowTest, AMessageWithoutTheKeyGetsNothing) {
  // Even from the interface's own frame, and for an answer that would be large.
  const fs::path file = write_file("large.xml", text_of_size(1 << 20, 7));
  const std::string args = json({{"path", file.string()}}).dump();
  for (const std::string key : {"", ", key: ''", ", key: '00112233445566778899aabbccddeeff'"}) {
    EXPECT_EQ(in_page("const call = window.webkit.messageHandlers.zelvo.postMessage(JSON.stringify("
                      "{ cmd: 'read_rekordbox_xml', args: " +
                      args + key + " })).then((reply) => String(reply));"),
              json({{"ok", "undefined"}}))
        << key;
  }
}

}  // namespace
