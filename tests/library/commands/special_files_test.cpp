// Every command that reads a user's file, given a pipe or a device instead of a regular file:
// it answers an error at once instead of waiting for a writer that never comes, or reading
// without end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/files.hpp"
#include "support/library.hpp"

using namespace zelvo::testing;
using nlohmann::json;
using zelvo::library::AppHandle;
using zelvo::library::CommandResult;

namespace {

std::string fail_text(const CommandResult& r) { return r ? "answered " + *r : r.error(); }

// Runs `command` on its own thread and gives its answer, or fails the test when none comes
// within a few seconds; a reader stuck on the pipe is then released by a writer that opens
// and closes it, so the test ends either way.
std::string answer_at_once(const std::function<CommandResult()>& command, const fs::path& pipe) {
  std::promise<CommandResult> answer;
  auto answered = answer.get_future();
  std::thread runner([&] { answer.set_value(command()); });
  if (answered.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer: the command is blocked on the pipe";
    while (answered.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  runner.join();
  return fail_text(answered.get());
}

class SpecialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
    fs::create_symlink("/dev/null", device_);
    fs::create_symlink(pipe_, linked_pipe_);
  }

  std::int64_t add_track(const fs::path& path) {
    auto conn = open_library(app_);
    EXPECT_TRUE(conn.execute(
        "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,genre,sonic_character,"
        "sort_category,bass) VALUES('n',?1,'mp3','t','t','TECHNO','ATMOSPHERIC','BUILD',80)",
        {path.string()}));
    return sqlite3_last_insert_rowid(conn.handle());
  }

  TempDir tmp_;
  fs::path pipe_ = tmp_ / "pipe.mp3";
  fs::path device_ = tmp_ / "device.mp3";  // a link to a character device
  fs::path linked_pipe_ = tmp_ / "linked pipe.mp3";
  AppHandle app_ = AppHandle::with_data_dir(tmp_ / "lib");
};

TEST_F(SpecialFiles, ImportAndCollectionReadRefuseThemAtOnce) {
  for (const fs::path& path : {pipe_, device_, linked_pipe_}) {
    SCOPED_TRACE(path);
    const auto import = [&] { return invoke(app_, "import_music_file", {{"path", path}}); };
    const auto read_xml = [&] { return invoke(app_, "read_rekordbox_xml", {{"path", path}}); };
    EXPECT_EQ(answer_at_once(import, pipe_),
              "Datei konnte nicht gelesen werden: Not a regular file");
    EXPECT_EQ(answer_at_once(read_xml, pipe_), "Not a regular file");
  }
  auto conn = open_library(app_);
  EXPECT_TRUE(rows(conn, "SELECT path FROM tracks").empty());
  // A folder keeps the operating system's own text.
  EXPECT_EQ(fail_text(invoke(app_, "read_rekordbox_xml", {{"path", tmp_.path()}})),
            "Is a directory");
}

TEST_F(SpecialFiles, AnalysisRefusesATrackWhoseFileBecameOneBeforeTheEngineOpensIt) {
  for (const fs::path& path : {pipe_, device_, linked_pipe_}) {
    SCOPED_TRACE(path);
    const auto id = add_track(path);
    const auto analyse = [&] { return invoke(app_, "analyse_track", {{"trackId", id}}); };
    EXPECT_EQ(answer_at_once(analyse, pipe_), "Not a regular file");
    auto conn = open_library(app_);
    EXPECT_EQ(
        rows(conn, "SELECT quote(analysis_version) FROM tracks WHERE id=" + std::to_string(id)),
        std::vector<std::string>{"NULL"});
  }
}

TEST_F(SpecialFiles, ExportsNeverCopyFromThem) {
  const fs::path out = tmp_ / "out";
  for (const fs::path& path : {pipe_, device_}) {
    SCOPED_TRACE(path);
    const auto id = add_track(path);
    // The selected export tests only that the source exists, so its copy meets the pipe.
    const auto export_selected = [&] {
      return invoke(app_, "export_selected_tracks", {{"trackIds", {id}}, {"destination", out}});
    };
    EXPECT_EQ(answer_at_once(export_selected, pipe_),
              "Fehler beim Kopieren von " + path.string() + ": Not a regular file");
    EXPECT_EQ(fail_text(invoke(app_, "export_smart_sonic_tracks",
                               {{"trackIds", {id}}, {"destination", out}})),
              "answered [0,1]");
    EXPECT_EQ(fail_text(invoke(app_, "export_sorted_tracks",
                               {{"categories", {"BUILD"}}, {"destination", out}})),
              "answered [0,1]");
    auto conn = open_library(app_);
    EXPECT_TRUE(conn.execute("DELETE FROM tracks"));
  }
  EXPECT_TRUE(snapshot_files(out).empty());
}

}  // namespace
