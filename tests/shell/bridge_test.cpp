// The command bridge apart from the web view: message format, routing past the permission
// list, delivery to the command handler, and the dialog options the page sends.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/json_writer.hpp"
#include "library/commands/commands.hpp"
#include "library/commands/dispatch.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dialogs.hpp"

namespace fs = std::filesystem;
using namespace zelvo::shell;
using zelvo::library::AppHandle;
using zelvo::library::CommandResult;
using zelvo::library::Responder;

namespace {

// The app context is built once from the embedded assets on the first call, and its permission
// list is shared by every routing test.
const PermissionList& acl() {
  static const auto ctx = build_app_context(embedded_assets());
  return ctx->permissions;
}

// Delivers a command as the program does and blocks until the responder answers. The responder
// captures the promise by reference, which stays valid because get waits for the value.
CommandResult deliver(std::string name, nlohmann::json args, const fs::path& data_dir) {
  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  deliver_program_command(zelvo::library::invoke_handler_shim, std::move(name), std::move(args),
                          AppHandle::with_data_dir(data_dir),
                          Responder([&](CommandResult r) { answer.set_value(std::move(r)); }));
  return answered.get();
}

// Does the same for a page's call, whose answer comes back already encoded as a kind and a text
// instead of a CommandResult.
EncodedReply deliver_from_page(std::string name, nlohmann::json args, const fs::path& data_dir) {
  std::promise<EncodedReply> answer;
  auto answered = answer.get_future();
  deliver_page_command(zelvo::library::invoke_handler_shim, std::move(name), std::move(args),
                       AppHandle::with_data_dir(data_dir),
                       [&](EncodedReply r) { answer.set_value(std::move(r)); });
  return answered.get();
}

// Runs `setup`, then `result`, in one fresh script engine (the page's, without a window), and
// returns the value of `result` as text. The engine settles the promises of `setup` as that
// evaluation ends, before `result` runs.
std::string run_script(const std::string& setup, const std::string& result) {
  JSCContext* js = jsc_context_new();
  std::string text;
  // Both scripts run in one context, so result sees the globals of setup. An exception in setup is
  // returned in place of any value.
  for (const std::string* script : {&setup, &result}) {
    JSCValue* value = jsc_context_evaluate(js, script->data(), static_cast<gssize>(script->size()));
    if (JSCException* e = jsc_context_get_exception(js)) {
      text = std::string("exception: ") + jsc_exception_get_message(e);
    } else {
      char* s = jsc_value_to_string(value);
      text = s;
      g_free(s);
    }
    g_object_unref(value);
    // Stopping here keeps the exception text from being overwritten by evaluating result.
    if (text.starts_with("exception: ")) break;
  }
  g_object_unref(js);
  return text;
}

struct TempDir {
  // The process id keeps concurrent test processes apart. Tests in one process share the path, and
  // each TempDir removes it at scope end.
  fs::path path = fs::temp_directory_path() / ("zelvo-bridge-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

// A message must be an object with a string cmd, and a missing args becomes an empty object. Empty
// text, non-JSON, an array, a missing cmd or a numeric cmd are refused.
TEST(BridgeMessage, ParsesCommandAndArguments) {
  auto call = parse_bridge_message(R"({"cmd":"update_track_key","args":{"trackId":7}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "update_track_key");
  EXPECT_EQ(call->args, nlohmann::json({{"trackId", 7}}));
  auto bare = parse_bridge_message(R"({"cmd":"load_library"})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->args.is_object() && bare->args.empty());
  for (std::string_view bad : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":5})"}) {
    EXPECT_FALSE(parse_bridge_message(bad)) << bad;
  }
}

// Only a string key equal in full counts. A missing or empty key, one differing in its last
// character, one a character short or long, and a key wrapped in an array do not.
TEST(BridgeMessage, OnlyTheInterfacesKeyMakesACallOfTheInterface) {
  const std::string key = "00112233445566778899aabbccddeeff";
  struct Case {
    std::string message;
    bool from_interface;
  };
  const Case cases[] = {
      {R"({"cmd":"load_library","args":{},"key":")" + key + R"("})", true},
      {R"({"cmd":"load_library","args":{}})", false},
      {R"({"cmd":"load_library","args":{},"key":""})", false},
      {R"({"cmd":"load_library","args":{},"key":"00112233445566778899aabbccddeefe"})", false},
      {R"({"cmd":"load_library","args":{},"key":")" + key.substr(1) + R"("})", false},
      {R"({"cmd":"load_library","args":{},"key":")" + key + R"(0"})", false},
      {R"({"cmd":"load_library","args":{},"key":[")" + key + R"("]})", false},
  };
  for (const Case& c : cases) {
    auto call = parse_bridge_message(c.message);
    ASSERT_TRUE(call) << c.message;
    EXPECT_EQ(is_from_interface(*call, key), c.from_interface) << c.message;
    // A shell without a key takes no message for the interface's.
    EXPECT_FALSE(is_from_interface(*call, "")) << c.message;
  }
}

TEST(BridgeMessage, RepliesCarryOutcomeAndJson) {
  // A success keeps the command's JSON text unchanged under kind 'o'. An error message becomes a
  // JSON string literal under 'e', with its quotes and newline escaped.
  const EncodedReply ok = encode_reply(CommandResult("[1,2]"));
  EXPECT_EQ(ok.kind, 'o');
  EXPECT_EQ(ok.text, "[1,2]");
  const EncodedReply error =
      encode_reply(CommandResult(std::unexpected(std::string("Fehler \"x\"\n"))));
  EXPECT_EQ(error.kind, 'e');
  EXPECT_EQ(error.text, "\"Fehler \\\"x\\\"\\n\"");
  // A track list asked in the table form is marked as one; its failure is still an error.
  using zelvo::library::TrackListForm;
  // Kind 't' is given only to successes of the table form; a failure in that form is still 'e'.
  const EncodedReply table = encode_reply(CommandResult(R"([["id"],[1]])"), TrackListForm::Table);
  EXPECT_EQ(table.kind, 't');
  EXPECT_EQ(table.text, R"([["id"],[1]])");
  const EncodedReply failed =
      encode_reply(CommandResult(std::unexpected(std::string("gone"))), TrackListForm::Table);
  EXPECT_EQ(failed.kind, 'e');
  EXPECT_EQ(failed.text, R"("gone")");
}

// The answer is 10 MiB of spaces between brackets. The reply's text must point at the very buffer
// the answer owned, so the string was moved through, not copied.
TEST(BridgeMessage, ALargeAnswerIsHandedOnWithoutACopy) {
  std::string answer = "[" + std::string(10 << 20, ' ') + "]";
  const char* bytes = answer.data();
  const EncodedReply reply = encode_reply(CommandResult(std::move(answer)));
  EXPECT_EQ(reply.kind, 'o');
  EXPECT_EQ(reply.text.data(), bytes);
  // (10 << 20) + 2 counts the spaces plus the two brackets.
  EXPECT_EQ(reply.text.size(), (std::size_t{10} << 20) + 2);
}

TEST(BridgeRouting, ProgramCommandsAreNotCheckedAgainstThePermissionList) {
  // Whatever the name and the window, a name without the prefix goes to the command handler.
  for (std::string_view name : {"load_library", "x", "Plugin:dialog|open", "window|close"}) {
    // The match on the prefix is case-sensitive, so "Plugin:dialog|open" is a program command. The
    // window label and the last argument have no effect on such names.
    EXPECT_EQ(route_call(name, acl(), "other", true).kind, CallKind::Program) << name;
  }
}

TEST(BridgeRouting, PagesOfAnotherOriginGetNoCommand) {
  for (std::string_view name : {"load_library", "read_rekordbox_xml", "plugin:dialog|open"}) {
    // With the last argument false, every name is refused with the same ACL text, whether or not
    // it carries the plugin prefix.
    const Routing r = route_call(name, acl(), "main", false);
    EXPECT_EQ(r.kind, CallKind::ShellRefused) << name;
    EXPECT_EQ(r.refusal, "Command " + std::string(name) + " not allowed by ACL");
  }
}

TEST(BridgeRouting, ShellCommandsFollowThePermissionList) {
  // For the main window, dialog open and confirm are allowed, while window close is refused with
  // the ACL text.
  EXPECT_EQ(route_call("plugin:dialog|open", acl(), "main", true).kind, CallKind::ShellAllowed);
  EXPECT_EQ(route_call("plugin:dialog|confirm", acl(), "main", true).kind, CallKind::ShellAllowed);
  const Routing close = route_call("plugin:window|close", acl(), "main", true);
  EXPECT_EQ(close.kind, CallKind::ShellRefused);
  EXPECT_EQ(close.refusal, "Command plugin:window|close not allowed by ACL");
  const Routing foreign = route_call("plugin:dialog|open", acl(), "main", false);
  EXPECT_EQ(foreign.kind, CallKind::ShellRefused);
  EXPECT_EQ(foreign.refusal, "Command plugin:dialog|open not allowed by ACL");
  // The not-implemented text puts the full command name between "Command" and "not implemented".
  EXPECT_EQ(command_not_implemented_text("plugin:path|join"),
            "Command plugin:path|join not implemented");
}

TEST(BridgeDelivery, ReachesTheCommandHandlerOrAnswersNotFound) {
  TempDir dir;
  // load_library on an empty data directory creates the library database file and answers an empty
  // list.
  EXPECT_EQ(deliver("load_library", nlohmann::json::object(), dir.path), CommandResult("[]"));
  EXPECT_TRUE(fs::exists(dir.path / "zelvo-library.sqlite3"));
  EXPECT_EQ(deliver("x", nlohmann::json::object(), dir.path),
            CommandResult(std::unexpected(std::string("Command x not found"))));
  // Names are matched exactly, so a trailing space gives not found, with the space kept in the
  // message.
  EXPECT_EQ(deliver("load_library ", nlohmann::json::object(), dir.path),
            CommandResult(std::unexpected(std::string("Command load_library  not found"))));
  // A string where trackId must be a number fails the argument check, with a message naming both
  // the argument and the command.
  const CommandResult bad = deliver("update_track_key", {{"trackId", "7"}}, dir.path);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `trackId` for command `update_track_key`"))
      << bad.error();
}

TEST(BridgeDelivery, ThePageGetsTheLibraryAsATableAndEverythingElseAsBefore) {
  TempDir dir;
  std::string keys;
  // This builds the header row's text, a comma-separated list of quoted keys in the writer's
  // order, for example "id","name".
  for (std::string_view key : zelvo::library::track_record_keys()) {
    keys += (keys.empty() ? "\"" : ",\"") + std::string(key) + "\"";
  }
  // An empty library sent to the page is a table holding only the header row.
  const EncodedReply empty = deliver_from_page("load_library", nlohmann::json::object(), dir.path);
  EXPECT_EQ(empty.kind, 't');
  EXPECT_EQ(empty.text, "[[" + keys + "]]");

  fs::create_directories(dir.path / "music");
  // A one-byte file is enough for the import to add a track. Afterwards the table holds a data row
  // after the header.
  std::ofstream(dir.path / "music" / "a.mp3").put('x');
  const EncodedReply imported = deliver_from_page(
      "import_music_file", {{"path", (dir.path / "music" / "a.mp3").string()}}, dir.path);
  EXPECT_EQ(imported.kind, 'o');
  EXPECT_TRUE(imported.text.starts_with(R"({"found":1,"added":1,"existing":0,"tracks":[{"id":)"))
      << imported.text;
  const EncodedReply one = deliver_from_page("load_library", nlohmann::json::object(), dir.path);
  EXPECT_EQ(one.kind, 't');
  EXPECT_TRUE(one.text.starts_with("[[" + keys + "],[")) << one.text;

  const EncodedReply missing = deliver_from_page("x", nlohmann::json::object(), dir.path);
  EXPECT_EQ(missing.kind, 'e');
  EXPECT_EQ(missing.text, R"("Command x not found")");
  std::ofstream(dir.path / "file").put('x');
  // A data directory that is a regular file makes opening the library fail. The page gets the
  // program's error text as a JSON string.
  const EncodedReply broken =
      deliver_from_page("load_library", nlohmann::json::object(), dir.path / "file");
  EXPECT_EQ(broken.kind, 'e');
  EXPECT_EQ(broken.text,
            zelvo::base::json_string(
                deliver("load_library", nlohmann::json::object(), dir.path / "file").error()));
}

TEST(BridgeScript, HandsEachReplyToThePageAsItsValue) {
  // The script in an engine whose message handler replies to a command named after a reply's
  // kind with that reply; each call's outcome is read once the engine has settled its promises.
  const std::string setup = R"JS(
var window = globalThis;
var sent = [];
var replies = {
  o: ["o", '{"a":[1,"x"],"b":null}'],
  t: ["t", '[["id","name"],[1,"A"],[2,null]]'],
  e: ["e", '"Fehler \\"x\\""'],
};
window.webkit = { messageHandlers: { zelvo: { postMessage: (text) => {
  sent.push(JSON.parse(text));
  return Promise.resolve(replies[JSON.parse(text).cmd]);
} } } };
)JS" + bridge_script("http://127.0.0.1:1/k/", "secret") +
                            R"JS(
var outcomes = {};
for (const kind of ["o", "t", "e"]) {
  window.__ZELVO__.invoke(kind, { n: 1 }).then(
    (value) => { outcomes[kind] = { ok: value }; },
    (error) => { outcomes[kind] = { err: error }; });
}
)JS";
  // An 'o' reply is parsed into the value, a 't' reply is wrapped under trackTable, and an 'e'
  // reply rejects with the parsed string. Every sent message carries the key.
  const std::string outcome = run_script(setup, "JSON.stringify({ outcomes, sent })");
  EXPECT_EQ(nlohmann::json::parse(outcome, nullptr, false), nlohmann::json::parse(R"({
              "outcomes": {
                "o": {"ok": {"a": [1, "x"], "b": null}},
                "t": {"ok": {"trackTable": [["id", "name"], [1, "A"], [2, null]]}},
                "e": {"err": "Fehler \"x\""}
              },
              "sent": [{"cmd": "o", "args": {"n": 1}, "key": "secret"},
                       {"cmd": "t", "args": {"n": 1}, "key": "secret"},
                       {"cmd": "e", "args": {"n": 1}, "key": "secret"}]
            })"))
      << outcome;
}

// The interface's list of a record's keys (TRACK_KEYS in ui/src/types.ts, checked there against
// its TrackRecord type) is the writer's, in the writer's order.
TEST(BridgeScript, ThePagesTrackKeysAreTheWritersInTheirOrder) {
  // The test takes each double-quoted string between the TRACK_KEYS declaration and the first ']'
  // after it. The list must therefore hold no ']' before its end.
  std::ifstream in(std::string(ZELVO_UI_SRC) + "/types.ts");
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t start = source.find("export const TRACK_KEYS = [");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = source.find(']', start);
  ASSERT_NE(end, std::string::npos);
  std::vector<std::string> page_keys;
  const std::string list = source.substr(start, end - start);
  for (std::size_t at = list.find('"'); at != std::string::npos; at = list.find('"', at)) {
    const std::size_t close = list.find('"', at + 1);
    ASSERT_NE(close, std::string::npos);
    page_keys.push_back(list.substr(at + 1, close - at - 1));
    // Moving past the closing quote makes the next search find the next opening quote.
    at = close + 1;
  }
  const auto writer = zelvo::library::track_record_keys();
  EXPECT_EQ(page_keys, std::vector<std::string>(writer.begin(), writer.end()));
}

TEST(DialogOptions, OpenOptionsAsThePagesSendThem) {
  // Dialog options arrive under an "options" object, and absent filters become an empty list.
  auto folder = parse_open_options({{"options", {{"directory", true}, {"multiple", false}}}});
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->directory);
  EXPECT_FALSE(folder->multiple);
  EXPECT_TRUE(folder->filters.empty());

  auto files = parse_open_options(
      {{"options",
        {{"multiple", true},
         {"filters", {{{"name", "Audio"}, {"extensions", {"mp3", "wav", "flac"}}}}}}}});
  ASSERT_TRUE(files);
  EXPECT_FALSE(files->directory);
  EXPECT_TRUE(files->multiple);
  ASSERT_EQ(files->filters.size(), 1u);
  EXPECT_EQ(files->filters[0].name, "Audio");
  EXPECT_EQ(files->filters[0].extensions, (std::vector<std::string>{"mp3", "wav", "flac"}));

  // An args object without options is accepted. A string directory, a filter without extensions,
  // or options that are not an object are refused.
  EXPECT_TRUE(parse_open_options(nlohmann::json::object()));
  EXPECT_FALSE(parse_open_options({{"options", {{"directory", "yes"}}}}));
  EXPECT_FALSE(parse_open_options({{"options", {{"filters", {{{"name", "A"}}}}}}}));
  EXPECT_FALSE(parse_open_options({{"options", 5}}));
}

TEST(DialogOptions, MessageAndAnswers) {
  auto msg = parse_message_options({{"message", "Wirklich entfernen?"}, {"title", "ZELVØ"}});
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->message, "Wirklich entfernen?");
  EXPECT_EQ(msg->title, "ZELVØ");
  EXPECT_FALSE(parse_message_options({{"title", "no message"}}));
  EXPECT_FALSE(parse_message_options({{"message", 3}}));

  // No selection gives null. One path gives a string when multiple is false. With multiple true,
  // the answer is an array, even for a single path.
  EXPECT_EQ(picker_answer({}, false), nullptr);
  EXPECT_EQ(picker_answer({}, true), nullptr);
  EXPECT_EQ(picker_answer({"/music"}, false), "/music");
  EXPECT_EQ(picker_answer({"/a.mp3", "/b.wav"}, true), nlohmann::json({"/a.mp3", "/b.wav"}));
  EXPECT_EQ(picker_answer({"/a.mp3"}, true), nlohmann::json({"/a.mp3"}));
  // A file name that is not UTF-8 (Latin-1 "é") is answered, with U+FFFD in place of the byte.
  EXPECT_EQ(picker_answer_text({"/music/caf\xe9.mp3"}, false), "\"/music/caf\xef\xbf\xbd.mp3\"");
  EXPECT_EQ(picker_answer_text({"/a.mp3", "/b"}, true), R"(["/a.mp3","/b"])");
  EXPECT_EQ(picker_answer_text({}, true), "null");

  // Each letter becomes a bracket class of its lower and upper case so that the match ignores
  // case, while digits stay as they are.
  EXPECT_EQ(extension_glob("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(extension_glob("m4a"), "*.[mM]4[aA]");
}

TEST(BridgeScript, CarriesTheMediaBaseAndTheKeyAsStrings) {
  // Quotes in the media base and in the key must come out escaped as JavaScript string literals,
  // and no placeholder may remain in the script.
  const std::string script = bridge_script("http://127.0.0.1:4321/abc\"def/", "k\"ey");
  EXPECT_NE(script.find(R"(const mediaBase = "http://127.0.0.1:4321/abc\"def/";)"),
            std::string::npos);
  EXPECT_NE(script.find(R"(const key = "k\"ey";)"), std::string::npos);
  EXPECT_NE(script.find("JSON.stringify({ cmd, args, key })"), std::string::npos);
  EXPECT_EQ(script.find("__MEDIA_BASE__"), std::string::npos);
  EXPECT_EQ(script.find("__BRIDGE_KEY__"), std::string::npos);
  EXPECT_NE(script.find("window.webkit.messageHandlers.zelvo"), std::string::npos);
}

// The window icon is the 32-pixel image of icons/icon.ico, decoded.
TEST(WindowIcon, IsTheIconFilesThirtyTwoPixelImage) {
  std::ifstream in(ZELVO_ICON_ICO, std::ios::binary);
  const std::string ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file needs a 6-byte header plus six 16-byte directory entries.
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(ico[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(ico[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  // Offset 4 of the header holds the image count.
  ASSERT_EQ(u16(4), 6u);
  const unsigned sizes[] = {32, 16, 24, 48, 64, 256};
  for (unsigned i = 0; i < 6; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const unsigned width = static_cast<unsigned char>(ico[entry]);
    // A width byte of 0 stands for 256.
    EXPECT_EQ(width == 0 ? 256u : width, sizes[i]);
    EXPECT_EQ(u16(entry + 6), 32u);  // bits per pixel
    // The offset stored at +12 in each entry must point at a PNG signature.
    EXPECT_EQ(ico.substr(u32(entry + 12), 8), "\x89PNG\r\n\x1a\n");
  }
  // The first entry is the 32-pixel image: its byte size is at +8 and its offset at +12.
  const std::string png = ico.substr(u32(6 + 12), u32(6 + 8));
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), png.size(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  ASSERT_NE(pixbuf, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const WindowIcon icon = compiled_window_icon();
  // 32 × 32 pixels × 4 bytes makes 4096. Rows are compared 128 bytes at a time because the
  // pixbuf's rowstride may exceed 128.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < 32; ++y) {
    ASSERT_EQ(0, std::memcmp(pixels + y * stride, icon.rgba.data() + y * 128, 128)) << "row " << y;
  }
  g_object_unref(pixbuf);
}
