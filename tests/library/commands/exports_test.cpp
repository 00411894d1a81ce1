// The three exports: folder trees, skips, aborts, never overwriting, never leaving a partial
// copy or a folder outside the destination, and the user's source files left byte-identical.
#include "library/commands/exports.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <limits>
#include <set>
#include <thread>

#include "library/commands/commands.hpp"
#include "library/file_ops.hpp"
#include "support/files.hpp"
#include "support/library.hpp"

using namespace zelvo::testing;
using nlohmann::json;
using zelvo::library::AppHandle;
using zelvo::library::CommandResult;

namespace {

using Measures = std::array<std::optional<double>, 8>;

struct Track {
  std::string path;
  std::optional<std::string> genre;
  std::optional<std::string> sonic;
  std::optional<std::string> phase;
  Measures measures{};  // energy, punch, bass, darkness, groove, drive, atmosphere, brightness
};

std::string fail_text(const CommandResult& r) { return r ? "answered " + *r : r.error(); }

class Exports : public ::testing::Test {
 protected:
  // A source file below music/, with content that names it.
  std::string source(const std::string& relative, std::size_t size = 0) {
    std::string content = "audio of " + relative;
    if (size > content.size()) content.resize(size, 'x');
    write_file(music_ / relative, content);
    return (music_ / relative).string();
  }

  std::int64_t add(const Track& t) {
    auto conn = open_library(app_);
    auto stmt = conn.prepare(
        "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,genre,sonic_character,"
        "sort_category,energy,dna_punch,bass,dna_darkness,dna_groove,drive,dna_atmosphere,"
        "brightness) VALUES('n',?1,'mp3','t','t',?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
    EXPECT_TRUE(stmt);
    std::vector<zelvo::db::Param> params = {t.path};
    for (const auto* text : {&t.genre, &t.sonic, &t.phase}) {
      params.push_back(*text ? zelvo::db::Param(std::string_view(**text)) : std::nullopt);
    }
    for (const auto& m : t.measures) params.push_back(m ? zelvo::db::Param(*m) : std::nullopt);
    EXPECT_TRUE(stmt->execute(params));
    return sqlite3_last_insert_rowid(conn.handle());
  }

  std::vector<std::string> remaining_paths() {
    auto conn = open_library(app_);
    return rows(conn, "SELECT path FROM tracks ORDER BY id");
  }

  // Every file below the destination, relative, with its content.
  std::map<std::string, std::string> exported() {
    return fs::exists(out_) ? snapshot_files(out_) : std::map<std::string, std::string>{};
  }

  // From here on the sources must stay as they are; checked when the test ends.
  void freeze_sources() { frozen_ = snapshot_files(music_); }
  void TearDown() override {
    if (frozen_) {
      EXPECT_EQ(snapshot_files(music_), *frozen_) << "a source file changed";
    }
  }

  CommandResult run(const std::string& command, const json& ids_or_categories,
                    const std::string& destination) {
    const char* list_key = command == "export_sorted_tracks" ? "categories" : "trackIds";
    return invoke(app_, command, {{list_key, ids_or_categories}, {"destination", destination}});
  }

  TempDir tmp_;
  fs::path music_ = tmp_ / "music";
  fs::path out_ = tmp_ / "out";
  AppHandle app_ = AppHandle::with_data_dir(tmp_ / "lib");
  std::optional<std::map<std::string, std::string>> frozen_;
};

const Measures kBassLeads = {10.0, 20.0, 80.0, 5.0, std::nullopt, std::nullopt, std::nullopt, 1.0};

// Each export with the folder below the destination where it copies a TECHNO / ATMOSPHERIC
// track set to BUILD whose bass leads (as kBassLeads says).
struct ExportTarget {
  std::string command;
  std::string folder;
};
const ExportTarget kEveryExport[] = {
    {"export_selected_tracks", "TECHNO/ATMOSPHERIC/BUILD"},
    {"export_smart_sonic_tracks", "SONIC COLLECTION/03 - BASS/BUILD"},
    {"export_sorted_tracks", "TECHNO/ATMOSPHERIC/BUILD"},
};

TEST_F(Exports, SelectedTracksGoBySonicCharacterAndSetPhase) {
  const auto a = source("a.mp3");
  const auto b = source("sub/b.wav");
  const std::int64_t ids[] = {
      add({a, "HOUSE", "DEEP & GROOVY", "WARM-UP"}),
      add({b, "TECHNO", "DARK & HYPNOTIC", "PEAK TIME"}),
      add({source("lower.mp3"), "house", "DEEP & GROOVY", "WARM-UP"}),
      add({source("nochar.mp3"), "HOUSE", std::nullopt, "BUILD"}),
      add({source("badchar.mp3"), "HOUSE", "deep & groovy", "BUILD"}),
      add({source("nophase.mp3"), "TECHNO", "ATMOSPHERIC", std::nullopt}),
      add({source("badphase.mp3"), "TECHNO", "ATMOSPHERIC", "OTHER"}),
      add({source("gone.mp3") + "-missing", "TECHNO", "ATMOSPHERIC", "BUILD"}),
  };
  freeze_sources();
  json list = json::array();
  for (auto id : ids) list.push_back(id);
  list.push_back(12345);  // no such row

  EXPECT_EQ(run("export_selected_tracks", list, out_.string()), CommandResult("[2,7]"));
  EXPECT_EQ(exported(), (std::map<std::string, std::string>{
                            {"TECHNO/DEEP & GROOVY/WARM-UP/a.mp3", "audio of a.mp3"},
                            {"TECHNO/DARK & HYPNOTIC/PEAK TIME/b.wav", "audio of sub/b.wav"}}));
  const auto left = remaining_paths();
  EXPECT_EQ(left.size(), 6u);
  EXPECT_EQ(std::count(left.begin(), left.end(), a) + std::count(left.begin(), left.end(), b), 0);
}

TEST_F(Exports, SmartSonicTracksGoByDominantDimensionAndSetPhase) {
  const Measures energy_ties_bass = {80.0, 10.0, 80.0, std::nullopt, 3.0, 2.0, 1.0, 0.0};
  const Measures punch_over_range = {101.0,        50.0,         std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const std::int64_t ids[] = {
      add({source("e.mp3"), std::nullopt, std::nullopt, "OTHER", energy_ties_bass}),
      add({source("p.mp3"), std::nullopt, std::nullopt, "PEAK TIME", punch_over_range}),
      add({source("n.mp3"), std::nullopt, std::nullopt, std::nullopt, kBassLeads}),
      add({source("empty.mp3"), std::nullopt, std::nullopt, "", kBassLeads}),
      add({source("nsp.mp3"), std::nullopt, std::nullopt, "NO SET PHASE", kBassLeads}),
      add({source("lower.mp3"), std::nullopt, std::nullopt, "peak time", kBassLeads}),
      add({source("none.mp3"), std::nullopt, std::nullopt, "BUILD", Measures{}}),
  };
  freeze_sources();
  json list = json::array();
  for (auto id : ids) list.push_back(id);

  EXPECT_EQ(run("export_smart_sonic_tracks", list, out_.string()), CommandResult("[5,2]"));
  EXPECT_EQ(exported(),
            (std::map<std::string, std::string>{
                {"SONIC COLLECTION/01 - ENERGY/NO SET PHASE/e.mp3", "audio of e.mp3"},
                {"SONIC COLLECTION/02 - PUNCH/PEAK TIME/p.mp3", "audio of p.mp3"},
                {"SONIC COLLECTION/03 - BASS/NO SET PHASE/n.mp3", "audio of n.mp3"},
                {"SONIC COLLECTION/03 - BASS/NO SET PHASE/empty.mp3", "audio of empty.mp3"},
                {"SONIC COLLECTION/03 - BASS/NO SET PHASE/nsp.mp3", "audio of nsp.mp3"}}));
  EXPECT_EQ(remaining_paths(), (std::vector<std::string>{(music_ / "lower.mp3").string(),
                                                         (music_ / "none.mp3").string()}));
}

TEST_F(Exports, SonicCollectionRootInAnyLetterCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"sonic COLLECTION", "sonic COLLECTION/03 - BASS"},
      {"Sonic Collection/", "Sonic Collection/03 - BASS"},
      {"SONIC COLLECTION/.", "SONIC COLLECTION/03 - BASS"},
      {"sonic collections", "sonic collections/SONIC COLLECTION/03 - BASS"},
      {"\xC5\xBFonic collection",
       "\xC5\xBFonic collection/SONIC COLLECTION/03 - BASS"},  // ſ: not ASCII
  };
  const auto track = source("t.mp3");
  freeze_sources();
  for (const auto& [destination, folder] : cases) {
    SCOPED_TRACE(destination);
    const auto id = add({track, std::nullopt, std::nullopt, "BUILD", kBassLeads});
    EXPECT_EQ(run("export_smart_sonic_tracks", json::array({id}), (out_ / destination).string()),
              CommandResult("[1,0]"));
    EXPECT_EQ(read_file(out_ / folder / "BUILD" / "t.mp3"), "audio of t.mp3");
    fs::remove_all(out_);
  }
}

TEST_F(Exports, SortedTracksGoByCleanedNamesOfTheListedPhases) {
  const auto a = source("a.mp3");
  add({a, "HOUSE", "DARK & HYPNOTIC", "WARM-UP"});
  add({source("b.mp3"), "TECHNO", " a/b. ", "PEAK: TIME..."});
  add({source("unlisted.mp3"), "TECHNO", "ATMOSPHERIC", "BUILD"});
  add({source("nophase.mp3"), "TECHNO", "ATMOSPHERIC", std::nullopt});
  add({source("blank.mp3"), "TECHNO", " \u00A0\t", "WARM-UP"});
  add({source("nogenre.mp3"), std::nullopt, "ATMOSPHERIC", "WARM-UP"});
  add({(music_ / "missing.mp3").string(), "TECHNO", "ATMOSPHERIC", "WARM-UP"});
  freeze_sources();

  EXPECT_EQ(run("export_sorted_tracks", {"WARM-UP", "PEAK: TIME...", "CLOSER"}, out_.string()),
            CommandResult("[2,3]"));
  EXPECT_EQ(exported(), (std::map<std::string, std::string>{
                            {"TECHNO/DARK & HYPNOTIC/WARM-UP/a.mp3", "audio of a.mp3"},
                            {"TECHNO/a-b/PEAK- TIME/b.mp3", "audio of b.mp3"}}));
  EXPECT_EQ(remaining_paths().size(), 5u);

  // An empty list reads the library and counts nothing, not even as skipped.
  EXPECT_EQ(run("export_sorted_tracks", json::array(), out_.string()), CommandResult("[0,0]"));
  EXPECT_EQ(remaining_paths().size(), 5u);
}

TEST_F(Exports, EmptyIdListsOpenNothing) {
  for (const char* command : {"export_selected_tracks", "export_smart_sonic_tracks"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run(command, json::array(), out_.string()), CommandResult("[0,0]"));
  }
  EXPECT_FALSE(fs::exists(tmp_ / "lib"));
  EXPECT_FALSE(fs::exists(out_));
  // The sorted export has no such shortcut: it opens (and so creates) the library.
  EXPECT_EQ(run("export_sorted_tracks", json::array(), out_.string()), CommandResult("[0,0]"));
  EXPECT_TRUE(fs::exists(tmp_ / "lib" / "zelvo-library.sqlite3"));
}

TEST_F(Exports, TheSameIdTwiceIsCopiedOnceThenSkipped) {
  const auto sel = add({source("s.mp3"), "TECHNO", "ATMOSPHERIC", "CLOSER"});
  const auto son = add({source("t.mp3"), std::nullopt, std::nullopt, "CLOSER", kBassLeads});
  freeze_sources();
  EXPECT_EQ(run("export_selected_tracks", json::array({sel, sel}), out_.string()),
            CommandResult("[1,1]"));
  EXPECT_EQ(run("export_smart_sonic_tracks", json::array({son, son}), out_.string()),
            CommandResult("[1,1]"));
  EXPECT_EQ(exported().size(), 2u);
  EXPECT_TRUE(remaining_paths().empty());
}

TEST_F(Exports, ASecondTrackWithTheSameFileNameIsSkippedAndKept) {
  const std::string commands[] = {"export_selected_tracks", "export_smart_sonic_tracks",
                                  "export_sorted_tracks"};
  for (const auto& command : commands) {
    SCOPED_TRACE(command);
    const auto first = source("x/same.mp3");
    const auto second = source("y/same.mp3");
    const auto id1 = add({first, "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
    const auto id2 = add({second, "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
    freeze_sources();
    const json list =
        command == "export_sorted_tracks" ? json::array({"BUILD"}) : json::array({id1, id2});
    EXPECT_EQ(run(command, list, out_.string()), CommandResult("[1,1]"));
    const auto files = exported();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second, "audio of x/same.mp3");
    EXPECT_EQ(remaining_paths(), std::vector<std::string>{second});
    TearDown();
    fs::remove_all(out_);
    fs::remove_all(tmp_ / "lib");
  }
}

TEST_F(Exports, AnExistingTargetIsNeverOverwritten) {
  for (const auto& c : kEveryExport) {
    SCOPED_TRACE(c.command);
    const auto as_file = source("file-there.mp3");
    const auto as_folder = source("folder-there.mp3");
    const auto id1 = add({as_file, "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
    const auto id2 = add({as_folder, "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
    write_file(out_ / c.folder / "file-there.mp3", "the user's own file");
    write_file(out_ / c.folder / "folder-there.mp3" / "inside", "kept");
    freeze_sources();
    const json list =
        c.command == "export_sorted_tracks" ? json::array({"BUILD"}) : json::array({id1, id2});
    const auto before = exported();
    EXPECT_EQ(run(c.command, list, out_.string()), CommandResult("[0,2]"));
    EXPECT_EQ(exported(), before);
    EXPECT_EQ(remaining_paths(), (std::vector<std::string>{as_file, as_folder}));
    TearDown();
    fs::remove_all(out_);
    fs::remove_all(tmp_ / "lib");
  }
}

TEST_F(Exports, AStoredPathThatNamesAFolder) {
  fs::create_directories(music_ / "folder.mp3");
  write_file(music_ / "folder.mp3" / "inside.mp3", "inside");
  const std::string folder = (music_ / "folder.mp3").string();
  const auto id = add({folder, "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
  freeze_sources();

  // The selected export's existence test lets it through; the copy then fails.
  EXPECT_EQ(
      run("export_selected_tracks", json::array({id}), out_.string()),
      CommandResult(std::unexpected("Fehler beim Kopieren von " + folder + ": Is a directory")));
  EXPECT_FALSE(fs::exists(out_ / "TECHNO/ATMOSPHERIC/BUILD/folder.mp3"));
  // The other two see that it is not a file and skip it.
  EXPECT_EQ(run("export_smart_sonic_tracks", json::array({id}), out_.string()),
            CommandResult("[0,1]"));
  EXPECT_EQ(run("export_sorted_tracks", json::array({"BUILD"}), out_.string()),
            CommandResult("[0,1]"));
  EXPECT_EQ(remaining_paths(), std::vector<std::string>{folder});
}

TEST_F(Exports, AnAbortAtTheThirdOfFiveKeepsTheFirstTwoExported) {
  struct Case {
    std::string command;
    std::string blocked_folder;  // a file put where the third track's folder must go
    std::string error;
  };
  const Case cases[] = {
      {"export_selected_tracks", "TECHNO/DARK & HYPNOTIC", "Not a directory"},
      {"export_smart_sonic_tracks", "SONIC COLLECTION/04 - DARKNESS", "Not a directory"},
      {"export_sorted_tracks", "TECHNO/DARK & HYPNOTIC", "Not a directory"},
  };
  const Measures bass = kBassLeads;
  const Measures dark = {1.0, 1.0, 1.0, 90.0, 1.0, 1.0, 1.0, 1.0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<std::int64_t> ids;
    std::vector<std::string> paths;
    for (int i = 1; i <= 5; ++i) {
      paths.push_back(source("t" + std::to_string(i) + ".mp3"));
      const bool third = i == 3;
      ids.push_back(add({paths.back(), "TECHNO", third ? "DARK & HYPNOTIC" : "ATMOSPHERIC", "BUILD",
                         third ? dark : bass}));
    }
    write_file(out_ / c.blocked_folder, "in the way");  // a file where a folder is needed
    freeze_sources();

    const json list = c.command == "export_sorted_tracks" ? json::array({"BUILD"}) : json(ids);
    const auto answer = run(c.command, list, out_.string());
    EXPECT_EQ(fail_text(answer), c.error);
    EXPECT_EQ(remaining_paths(), (std::vector<std::string>{paths[2], paths[3], paths[4]}));
    auto files = exported();
    files.erase(c.blocked_folder);
    EXPECT_EQ(files.size(), 2u);
    for (const auto& [name, content] : files) {
      EXPECT_TRUE(content == "audio of t1.mp3" || content == "audio of t2.mp3") << name;
    }
    TearDown();
    fs::remove_all(out_);
    fs::remove_all(tmp_ / "lib");
  }
}

TEST_F(Exports, AFailedCopyRemovesItsPartialTargetAndKeepsTheTrack) {
  const auto big = source("big.mp3", 3 << 20);
  const auto id = add({big, "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
  freeze_sources();

  // Writes beyond 1 MiB fail (EFBIG) for this process, so the copy breaks off part-way.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto answer = run("export_selected_tracks", json::array({id}), out_.string());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(fail_text(answer), "Fehler beim Kopieren von " + big + ": File too large");
  EXPECT_TRUE(fs::is_directory(out_ / "TECHNO/ATMOSPHERIC/BUILD"));
  EXPECT_TRUE(exported().empty()) << "the partial copy was left behind";
  EXPECT_EQ(remaining_paths(), std::vector<std::string>{big});
}

// The regular files directly in `folder` (hidden ones included), by name, with their sizes.
std::map<std::string, std::uintmax_t> files_in(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::error_code size_ec;
    const auto size = entry.file_size(size_ec);
    if (!size_ec) files[entry.path().filename().string()] = size;
  }
  return files;
}

// The hidden temporaries of copies in `files`.
std::vector<std::string> temporaries(const std::map<std::string, std::uintmax_t>& files) {
  std::vector<std::string> names;
  for (const auto& [name, size] : files) {
    if (name.starts_with(".zelvo-export-")) names.push_back(name);
  }
  return names;
}

constexpr std::size_t kHeldCopyBytes = 1 << 20;

// The size limit of a held export's child: reaching it stops the child where it stands.
void stop_in_place(int) { ::raise(SIGSTOP); }

// An export running in a child process and held still in the middle of its copy: the child
// may write at most 1 MiB, and the signal for a write past that stops it inside the write.
// Its temporary is then live (open, locked, 1 MiB written) until the child is killed, as by a
// closed window or a pulled drive.
class HeldExport {
 public:
  HeldExport(const AppHandle& app, const std::string& command, std::int64_t id,
             const std::string& destination) {
    child_ = ::fork();
    if (child_ != 0) return;
    // A test that is killed takes its held export with it, rather than leave it stopped.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit limit{kHeldCopyBytes, kHeldCopyBytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    std::signal(SIGXFSZ, stop_in_place);
    // The command itself, on this thread: the child has no runtime threads.
    const std::vector<std::int64_t> ids = {id};
    if (command == "export_selected_tracks") {
      zelvo::library::export_selected_tracks(app, ids, destination);
    } else if (command == "export_smart_sonic_tracks") {
      zelvo::library::export_smart_sonic_tracks(app, ids, destination);
    } else {
      zelvo::library::export_sorted_tracks(app, {"BUILD"}, destination);
    }
    ::_exit(0);
  }
  ~HeldExport() { kill(); }
  HeldExport(const HeldExport&) = delete;
  HeldExport& operator=(const HeldExport&) = delete;

  // Waits (a bounded time) until the child has stopped in its copy; false when it ended
  // instead or never got there.
  bool wait_until_held() {
    if (child_ <= 0) return false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (std::chrono::steady_clock::now() < give_up) {
      const pid_t r = ::waitpid(child_, &status, WNOHANG | WUNTRACED);
      if (r == child_ && WIFSTOPPED(status)) return true;
      if (r == child_) {
        child_ = -1;  // it ended: reaped
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Kills the child, wherever it is, and reaps it.
  void kill() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
};

TEST_F(Exports, AnExportKilledMidCopyLeavesOnlyATemporaryThatTheNextExportRemoves) {
  for (const auto& c : kEveryExport) {
    SCOPED_TRACE(c.command);
    // A large file (sparse, so cheap to make): its copy is cut short at 1 MiB.
    const auto big = source("big.mp3");
    fs::resize_file(big, std::uintmax_t{1} << 30);
    const auto id = add({big, "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
    const fs::path folder = out_ / c.folder;

    HeldExport held(app_, c.command, id, out_.string());
    ASSERT_TRUE(held.wait_until_held()) << "the export did not reach its copy";
    held.kill();

    const auto left = files_in(folder);
    ASSERT_EQ(left.count("big.mp3"), 0u) << "a partial copy under the final name";
    ASSERT_EQ(temporaries(left).size(), 1u);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left.at(temporaries(left)[0]), kHeldCopyBytes);
    EXPECT_EQ(remaining_paths(), std::vector<std::string>{big});
    // Until then it is never taken for a track: an import of the destination finds nothing.
    const auto imported = invoke(app_, "import_music_folder", {{"path", out_.string()}});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(json::parse(*imported)["found"], 0) << *imported;

    // The next export into that folder copies the track whole and removes the temporary.
    fs::resize_file(big, 64 << 10);
    const json list =
        c.command == "export_sorted_tracks" ? json::array({"BUILD"}) : json::array({id});
    EXPECT_EQ(fail_text(run(c.command, list, out_.string())), "answered [1,0]");
    EXPECT_TRUE(read_file(folder / "big.mp3") == read_file(big)) << "the copy differs";
    EXPECT_TRUE(remaining_paths().empty());
    EXPECT_EQ(files_in(folder), (std::map<std::string, std::uintmax_t>{{"big.mp3", 64 << 10}}));

    fs::remove_all(out_);
    fs::remove_all(tmp_ / "lib");
    fs::remove(big);
  }
}

TEST_F(Exports, TwoExportsIntoOneFolderAtOnceLeaveEachOthersTemporaryAlone) {
  // Each export, held in its copy in another process, against the export by id that writes
  // into the same folder at the same time in this one.
  for (const auto& c : kEveryExport) {
    SCOPED_TRACE(c.command);
    const auto big = source("big.mp3");
    fs::resize_file(big, std::uintmax_t{1} << 30);
    const auto big_id = add({big, "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
    const auto small = source("small.mp3", 4096);
    const auto small_id = add({small, "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
    const fs::path folder = out_ / c.folder;
    const std::string alongside = c.command == "export_smart_sonic_tracks"
                                      ? "export_smart_sonic_tracks"
                                      : "export_selected_tracks";

    HeldExport held(app_, c.command, big_id, out_.string());
    ASSERT_TRUE(held.wait_until_held()) << "the export did not reach its copy";
    const auto live = temporaries(files_in(folder));
    ASSERT_EQ(live.size(), 1u);

    EXPECT_EQ(fail_text(run(alongside, json::array({small_id}), out_.string())), "answered [1,0]");
    EXPECT_EQ(read_file(folder / "small.mp3"), read_file(small));
    const auto during = files_in(folder);
    EXPECT_EQ(temporaries(during), live) << "the running export's temporary was removed";
    EXPECT_EQ(during.count(live[0]) ? during.at(live[0]) : 0, kHeldCopyBytes);

    // Once that export is dead, its temporary is stale, and the next export removes it.
    held.kill();
    fs::resize_file(big, 64 << 10);
    EXPECT_EQ(fail_text(run(alongside, json::array({big_id}), out_.string())), "answered [1,0]");
    EXPECT_EQ(files_in(folder),
              (std::map<std::string, std::uintmax_t>{{"big.mp3", 64 << 10}, {"small.mp3", 4096}}));

    fs::remove_all(out_);
    fs::remove_all(tmp_ / "lib");
    fs::remove(big);
    fs::remove(small);
  }
}

TEST_F(Exports, TheSortedExportWaitsForAnotherWriterBetweenItsDeletions) {
  const auto a = add({source("a.mp3"), "TECHNO", "ATMOSPHERIC", "BUILD"});
  add({source("b.mp3"), "HOUSE", "ATMOSPHERIC", "BUILD"});
  freeze_sources();
  // Another connection writes and holds its transaction for a second (an analysis storing its
  // results). The export's deletions must wait for it, as every other writer does.
  auto writer = open_library(app_);
  ASSERT_TRUE(writer.execute_batch("BEGIN IMMEDIATE; UPDATE tracks SET track_key='1A' WHERE id=" +
                                   std::to_string(a)));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(writer.execute("COMMIT"));
  });
  const auto answer = run("export_sorted_tracks", json::array({"BUILD"}), out_.string());
  release.join();
  EXPECT_EQ(fail_text(answer), "answered [2,0]");
  EXPECT_EQ(exported(), (std::map<std::string, std::string>{
                            {"TECHNO/ATMOSPHERIC/BUILD/a.mp3", "audio of a.mp3"},
                            {"TECHNO/ATMOSPHERIC/BUILD/b.mp3", "audio of b.mp3"}}));
  EXPECT_TRUE(remaining_paths().empty());
}

TEST_F(Exports, AnEmptyDestinationIsRefusedByAllThreeBeforeAnyCopy) {
  const auto id = add({source("a.mp3"), "TECHNO", "ATMOSPHERIC", "BUILD", kBassLeads});
  freeze_sources();
  // Relative folders below an empty destination would land in the working folder.
  const fs::path cwd = tmp_ / "cwd";
  fs::create_directories(cwd);
  const fs::path saved = fs::current_path();
  fs::current_path(cwd);
  for (const std::string command :
       {"export_selected_tracks", "export_smart_sonic_tracks", "export_sorted_tracks"}) {
    SCOPED_TRACE(command);
    const json list =
        command == "export_sorted_tracks" ? json::array({"BUILD"}) : json::array({id});
    EXPECT_EQ(fail_text(run(command, list, "")), "Invalid argument");
  }
  fs::current_path(saved);
  EXPECT_TRUE(fs::is_empty(cwd));
  EXPECT_EQ(remaining_paths(), std::vector<std::string>{(music_ / "a.mp3").string()});
}

TEST_F(Exports, FolderNamesFromStoredTextsStayInsideTheDestination) {
  const fs::path destination = tmp_ / "parent" / "dest";
  fs::create_directories(destination);
  const std::string hostile[] = {"..", "../x", "a/b", ".. .", "/", "../../.."};
  json categories = json::array();
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    const auto& text = hostile[i];
    categories.push_back(text);
    ids.push_back(
        add({source("h" + std::to_string(i) + ".mp3"), "TECHNO", text, text, kBassLeads}));
  }
  freeze_sources();

  // The exports by id accept only the fixed names, so these tracks are skipped.
  EXPECT_EQ(run("export_selected_tracks", json(ids), destination.string()), CommandResult("[0,6]"));
  EXPECT_EQ(run("export_smart_sonic_tracks", json(ids), destination.string()),
            CommandResult("[0,6]"));
  // The sorted export cleans the names into single, ordinary folder names.
  EXPECT_EQ(run("export_sorted_tracks", categories, destination.string()), CommandResult("[6,0]"));
  EXPECT_EQ(snapshot_files(tmp_ / "parent"),
            (std::map<std::string, std::string>{
                {"dest/TECHNO/OTHER/OTHER/h0.mp3", "audio of h0.mp3"},
                {"dest/TECHNO/..-x/..-x/h1.mp3", "audio of h1.mp3"},
                {"dest/TECHNO/a-b/a-b/h2.mp3", "audio of h2.mp3"},
                {"dest/TECHNO/OTHER/OTHER/h3.mp3", "audio of h3.mp3"},
                {"dest/TECHNO/-/-/h4.mp3", "audio of h4.mp3"},
                {"dest/TECHNO/..-..-/..-..-/h5.mp3", "audio of h5.mp3"}}));
}

TEST(ExclusiveCopy, NeverReplacesOrWritesThroughWhatIsAtTheTarget) {
  TempDir tmp;
  write_file(tmp / "src.mp3", "source");
  write_file(tmp / "existing.mp3", "existing");
  fs::create_symlink(tmp / "elsewhere.mp3", tmp / "dangling.mp3");
  const std::string src = (tmp / "src.mp3").string();

  EXPECT_EQ(zelvo::library::copy_file_exclusive(src, (tmp / "existing.mp3").string()),
            std::errc::file_exists);
  EXPECT_EQ(read_file(tmp / "existing.mp3"), "existing");
  EXPECT_EQ(zelvo::library::copy_file_exclusive(src, (tmp / "dangling.mp3").string()),
            std::errc::file_exists);
  EXPECT_FALSE(fs::exists(tmp / "elsewhere.mp3"));
  EXPECT_EQ(
      zelvo::library::copy_file_exclusive((tmp / "missing").string(), (tmp / "new.mp3").string()),
      std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(tmp / "new.mp3"));

  EXPECT_FALSE(zelvo::library::copy_file_exclusive(src, (tmp / "new.mp3").string()));
  EXPECT_EQ(read_file(tmp / "new.mp3"), "source");
  EXPECT_EQ(read_file(tmp / "src.mp3"), "source");
}

TEST(StaleTemporaries, OnlyUnlockedRegularFilesOfTheCopysOwnNamingAreRemoved) {
  TempDir tmp;
  const fs::path folder = tmp / "folder";
  fs::create_directories(folder);
  write_file(tmp / "victim.mp3", "not ours");
  // What the sweep removes: a temporary left by a killed copy, with no lock on it.
  const std::string stale = ".zelvo-export-a1b2c3d4e5f6.part";
  write_file(folder / stale, "partial");
  // What it leaves: a temporary a copy in this process is writing (its lock taken on an open
  // file of its own, as the copy takes it), and everything that is not exactly such a file.
  const std::string live = ".zelvo-export-0123456789ab.part";
  write_file(folder / live, "being written");
  const std::string kept_files[] = {
      ".zelvo-export-A1B2C3D4E5F6.part",   // upper case
      ".zelvo-export-a1b2c3d4e5f.part",    // one character short
      ".zelvo-export-a1b2c3d4e5f67.part",  // one character more
      ".zelvo-export-a1b2c3d4e5f-.part",   // not of the alphabet
      ".zelvo-export-a1b2c3d4e5f6.part.mp3", ".zelvo-export-a1b2c3d4e5f6.PART",
      "zelvo-export-a1b2c3d4e5f6.part",      "track.mp3",
  };
  for (const auto& name : kept_files) write_file(folder / name, "keep");
  const std::string link = ".zelvo-export-11111111111a.part";
  fs::create_symlink(tmp / "victim.mp3", folder / link);
  const std::string subfolder = ".zelvo-export-22222222222b.part";
  fs::create_directories(folder / subfolder / "inside");
  const std::string pipe = ".zelvo-export-33333333333c.part";
  ASSERT_EQ(::mkfifo((folder / pipe).c_str(), 0600), 0);

  const int writer = ::open((folder / live).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);

  zelvo::library::remove_stale_temporaries(folder.string());

  std::set<std::string> expected(std::begin(kept_files), std::end(kept_files));
  expected.insert({live, link, subfolder, pipe});
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(read_file(tmp / "victim.mp3"), "not ours");
  EXPECT_TRUE(fs::is_directory(folder / subfolder / "inside"));

  // Once its copy has ended, the same file is stale.
  ::close(writer);
  zelvo::library::remove_stale_temporaries(folder.string());
  expected.erase(live);
  names.clear();
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  EXPECT_EQ(names, expected);
}

TEST(ExportTask, DecodesItsArgumentsOnTheRuntime) {
  TempDir tmp;
  const auto app = AppHandle::with_data_dir(tmp / "lib");
  EXPECT_EQ(invoke(app, "export_sorted_tracks", {{"categories", json::array()}}),
            CommandResult(std::unexpected("invalid args `destination` for command "
                                          "`export_sorted_tracks`: command export_sorted_tracks "
                                          "missing required key destination")));
  EXPECT_EQ(invoke(app, "export_sorted_tracks", {{"categories", "BUILD"}, {"destination", "x"}}),
            CommandResult(std::unexpected("invalid args `categories` for command "
                                          "`export_sorted_tracks`: invalid type: string \"BUILD\", "
                                          "expected a sequence")));
  EXPECT_FALSE(fs::exists(tmp / "lib"));
}

// The pure rules under the folder names: cleaning a stored text into a folder name, and the
// dominant dimension that picks a sonic export's folder.
TEST(SanitizeFolderName, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"DEEP & GROOVY", "DEEP & GROOVY"},
      {"DRIVING & POWERFUL", "DRIVING & POWERFUL"},
      {"PEAK TIME", "PEAK TIME"},
      {"WARM-UP", "WARM-UP"},
      {"a/b", "a-b"},
      {"../x", "..-x"},
      {"<>:\"/\\|?*", "---------"},
      {std::string("tab\tnul") + '\0' + "del\x7f" + "c1\u0085", "tab-nul-del-c1-"},
      {"dark.", "dark"},
      {"dark. . ", "dark."},  // one pass of dots, then of blanks: the inner dot stays
      {"  .hidden  ", ".hidden"},
      {"...", "OTHER"},
      {"..", "OTHER"},
      {". .", "OTHER"},   // would otherwise be "."
      {".. .", "OTHER"},  // would otherwise be ".."
      {"   ", "OTHER"},
      {"\u3000\u00A0", "OTHER"},
      {"", "OTHER"},
      {"\u00C4rger \u00E9t\u00E9", "\u00C4rger \u00E9t\u00E9"},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(zelvo::library::sanitize_folder_name(in), expected);
  }
  // Only the controls are replaced, not every character above U+007F.
  EXPECT_EQ(zelvo::library::replace_forbidden_name_chars("\u00A0\u009F\u00A1"), "\u00A0-\u00A1");
}

TEST(DominantDimension, LargestInRangeWinsAndTheEarliestBreaksTies) {
  constexpr auto kNone = std::nullopt;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    zelvo::library::SonicMeasures m;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"energy 80 ties bass 80", {80.0, 10.0, 80.0, 5.0, kNone, kNone, kNone, kNone}, 1},
      {"out-of-range energy is ignored",
       {101.0, 50.0, kNone, kNone, kNone, kNone, kNone, kNone},
       2},
      {"later strictly larger wins", {10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 70.5}, 8},
      {"exactly 100 takes part", {99.0, kNone, kNone, kNone, kNone, kNone, 100.0, kNone}, 7},
      {"exactly 0 takes part", {-1.0, kNone, kNone, kNone, kNone, 0.0, kNone, kNone}, 6},
      {"negative does not", {-0.5, kNone, kNone, kNone, kNone, kNone, kNone, kNone}, kNone},
      {"NaN and infinities do not", {nan, inf, -inf, kNone, 3.0, kNone, kNone, kNone}, 5},
      {"all absent", {}, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zelvo::library::dominant_dimension(c.m), c.expected);
  }
}

}  // namespace
