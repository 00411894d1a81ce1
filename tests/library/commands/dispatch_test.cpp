/*
 * Tests how named requests reach their handlers. invoke_handler_shim runs inline commands and
 * reports whether the name was known; invoke_dispatch also accepts task commands, which answer
 * later from the pool. Each request answers through its Responder exactly once. The tests cover
 * exact name matching, ignored extra arguments, argument errors that end a request before the
 * library file is created, and the track-list form, which only load_library applies.
 */
#include "library/commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "library/commands/commands.hpp"
#include "support/temp_dir.hpp"

using namespace zelvo::library;
using nlohmann::json;

namespace {

struct Outcome {
  bool handled;
  std::optional<CommandResult> answer;
};

// The responder writes into a local, so only an answer given before invoke_handler_shim returns is
// seen here; otherwise answer stays empty.
Outcome dispatch(const std::string& name, RequestPayload payload, const AppHandle& app) {
  std::optional<CommandResult> answer;
  CommandRequest req{name, std::move(payload), app,
                     Responder([&answer](CommandResult r) { answer = std::move(r); })};
  const bool handled = invoke_handler_shim(req);
  return {handled, answer};
}

TEST(Dispatch, NamesMatchExactly) {
  zelvo::testing::TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp.path());
  // Case changes, a trailing space, an empty name and a prefix are all unknown. None of them is
  // answered or creates the library file.
  for (const std::string name : {"Load_library", "load_library ", "LOAD_LIBRARY", "", "load"}) {
    SCOPED_TRACE(name);
    const auto out = dispatch(name, json::object(), app);
    EXPECT_FALSE(out.handled);
    EXPECT_FALSE(out.answer.has_value());
  }
  // The name is inserted as given, so its trailing space leaves two spaces before "not found".
  EXPECT_EQ(command_not_found_text("load_library "), "Command load_library  not found");
  EXPECT_FALSE(std::filesystem::exists(tmp / "zelvo-library.sqlite3"));
}

TEST(Dispatch, ArgumentsACommandDoesNotNameAreIgnored) {
  zelvo::testing::TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp.path());
  // Unrelated or badly typed keys and a bytes payload both still load the empty library, "[]".
  for (RequestPayload payload : {RequestPayload(json{{"trackId", "x"}, {"extra", nullptr}}),
                                 RequestPayload(std::string("raw bytes"))}) {
    const auto out = dispatch("load_library", payload, app);
    EXPECT_TRUE(out.handled);
    ASSERT_TRUE(out.answer.has_value());
    EXPECT_EQ(*out.answer, CommandResult("[]"));
  }
}

TEST(Dispatch, FirstBadArgumentInDecodingOrderEndsTheRequestBeforeTheLibraryOpens) {
  zelvo::testing::TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  struct Case {
    std::string name, body, error;
  };
  // The second case shows genre is decoded before subgenre: the wrong-typed subgenre is never
  // reported.
  const Case cases[] = {
      {"update_track_genre", "{}",
       "invalid args `trackId` for command `update_track_genre`: command update_track_genre "
       "missing required key trackId"},
      {"update_track_genre", R"({"trackId": 1, "subgenre": 2})",
       "invalid args `genre` for command `update_track_genre`: command update_track_genre "
       "missing required key genre"},
      {"update_track_key", R"({"trackId": 7.0, "trackKey": "8A"})",
       "invalid args `trackId` for command `update_track_key`: invalid type: floating point "
       "`7.0`, expected i64"},
      {"remove_tracks_from_library", R"({"trackIds": [1, "2"]})",
       "invalid args `trackIds` for command `remove_tracks_from_library`: invalid type: string "
       "\"2\", expected i64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body);
    const auto out = dispatch(c.name, json::parse(c.body), app);
    EXPECT_TRUE(out.handled);
    ASSERT_TRUE(out.answer.has_value());
    EXPECT_EQ(*out.answer, CommandResult(std::unexpected(c.error)));
  }
  // No case created the data folder, so decoding always finishes before the library opens.
  EXPECT_FALSE(std::filesystem::exists(tmp / "lib"));
}

TEST(Dispatch, TaskCommandsAreAcceptedAtOnceAndDecodeInTheirTask) {
  zelvo::testing::TempDir tmp;
  for (const std::string name : {"analyse_track", "export_sorted_tracks"}) {
    SCOPED_TRACE(name);
    std::promise<CommandResult> done;
    auto answered = done.get_future();
    CommandRequest req{name, json::object(), AppHandle::with_data_dir(tmp / "lib"),
                       Responder([&done](CommandResult r) { done.set_value(std::move(r)); })};
    // Accepted at once; the answer comes later from the task, so the test waits up to 30 s for it.
    EXPECT_TRUE(invoke_dispatch(req));
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::string key = name == "analyse_track" ? "trackId" : "categories";
    EXPECT_EQ(
        answered.get(),
        CommandResult(std::unexpected("invalid args `" + key + "` for command `" + name +
                                      "`: command " + name + " missing required key " + key)));
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "lib"));
}

TEST(Dispatch, OnlyATrackListAnswerTakesTheFormTheRequestAsks) {
  zelvo::testing::TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  std::filesystem::create_directories(tmp / "music");
  std::ofstream(tmp / "music" / "a.mp3").put('x');
  const std::string file = (tmp / "music" / "a.mp3").string();
  // A data folder that is a file: the library cannot be opened.
  std::ofstream(tmp / "not a folder").put('x');
  const auto broken = AppHandle::with_data_dir(tmp / "not a folder");

  struct Case {
    std::string name;
    json args;
    TrackListForm form;
    bool broken_library;
  };
  // Only load_library follows the requested form; import_music_file and file_exists answer the
  // same in either form.
  const Case cases[] = {
      {"import_music_file", {{"path", file}}, TrackListForm::Table, false},  // tracks stay objects
      {"load_library", json::object(), TrackListForm::Table, false},
      {"load_library", json::object(), TrackListForm::Objects, false},
      {"load_library", json::object(), TrackListForm::Table, true},
      {"file_exists", {{"path", file}}, TrackListForm::Table, false},
  };
  for (const Case& c : cases) {
    const bool table = c.form == TrackListForm::Table;
    SCOPED_TRACE(c.name + (table ? ", table" : ", objects") +
                 (c.broken_library ? ", broken library" : ""));
    const AppHandle& target = c.broken_library ? broken : app;
    int answers = 0;
    CommandResult result;
    CommandRequest req{c.name, c.args, target, Responder([&](CommandResult r) {
                         ++answers;
                         result = std::move(r);
                       }),
                       c.form};
    ASSERT_TRUE(invoke_dispatch(req));
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answers_track_list(c.name), c.name == "load_library");
    if (c.name != "load_library") {
      ASSERT_TRUE(result) << result.error();
      // An answer starting with "[[" would be the table form.
      EXPECT_FALSE(result->starts_with("[[")) << *result;
      continue;
    }
    // The dispatched answer must equal a direct load_library call with the same target and form,
    // error included.
    EXPECT_EQ(result, load_library(target, c.form));
    if (result) {
      // The table form begins with a header row whose first column is "id".
      EXPECT_EQ(result->starts_with("[[\"id\","), table) << *result;
    }
    EXPECT_EQ(result.has_value(), !c.broken_library);
  }
  for (const std::string name : {"Load_library", "x", "import_music_folder", "apply_smart_sort"}) {
    EXPECT_FALSE(answers_track_list(name)) << name;
  }
}

TEST(Responder, AnswersOnceAndTasksAnswerFromTheRuntime) {
  std::promise<std::pair<CommandResult, std::thread::id>> done;
  auto answered = done.get_future();
  CommandRequest req{"task", json::object(), AppHandle::with_data_dir("/nonexistent"),
                     Responder([&done](CommandResult r) {
                       done.set_value({std::move(r), std::this_thread::get_id()});
                     })};
  run_as_task(std::move(req), [](CommandRequest& r) { r.responder.succeed("null"); });
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [result, thread] = answered.get();
  EXPECT_EQ(result, CommandResult("null"));
  // A different answering thread shows the task ran away from the caller's thread.
  EXPECT_NE(thread, std::this_thread::get_id());
}

#ifndef NDEBUG
// Built only without NDEBUG: a second answer on the same Responder aborts with "answered twice".
TEST(ResponderDeathTest, SecondAnswerIsCaughtInDebugBuilds) {
  EXPECT_DEATH(
      {
        Responder r([](CommandResult) {});
        r.succeed("1");
        r.fail("again");
      },
      "answered twice");
}
#endif

}  // namespace
