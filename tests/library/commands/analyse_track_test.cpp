/*
 * Tests the analyse_track command, in which analyse_track_with takes an app handle, a track id and
 * an analysis function, looks up the track's path, runs the function on it, writes the result into
 * the row and answers a JSON object. AnalysedLibrary builds a library whose single track is a
 * synthetic beat WAV with sort, key and older model columns already set, so each test can tell
 * which columns the command changes and which it keeps. The expect_ helpers compare the stored row
 * and the JSON answer against the record the analysis returned. The later tests run analyses as
 * pool tasks through run_as_task, using Signal, a condition variable and g_pool_analysis to order
 * threads. They show that no database lock is held while analysing and that the final update waits
 * for other writers.
 */
#include "library/commands/analyse_track.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <numbers>
#include <regex>
#include <system_error>
#include <thread>

#include "library/commands/dispatch.hpp"
#include "sort_support.hpp"
#include "support/wav.hpp"

using namespace zelvo;
using namespace zelvo::testing;
using analysis::TrackAnalysis;
using nlohmann::ordered_json;

namespace {

// A short synthetic track: a 16-bit mono WAV with a decaying low kick on every beat and a noise
// hat between them, deterministic from run to run.
void write_beat_wav(const std::filesystem::path& path, double seconds = 4.0, double bpm = 128.0,
                    std::uint32_t rate = 44100) {
  // Sample count for one channel; the defaults give 4 × 44100 = 176400 samples, and reserve asks
  // for two bytes per sample.
  const auto n = static_cast<std::uint32_t>(seconds * rate);
  std::string data;
  data.reserve(n * 2);
  // Beat period in seconds; at 128 bpm this is 60 / 128 = 0.46875 s.
  const double beat = 60.0 / bpm;
  std::uint32_t noise = 12345;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Time since the last beat starts the kick envelope. Shifting by half a beat makes the hat's
    // envelope restart midway between kicks; at t = 0.234375 s, since_hat = fmod(0.46875, 0.46875)
    // = 0.
    const double since_beat = std::fmod(t, beat);
    const double since_hat = std::fmod(t + beat / 2, beat);
    // Linear congruential step in unsigned 32-bit arithmetic, which wraps modulo 2^32; the fixed
    // seed makes every run write the same bytes.
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits of the state divided by 2^24 give a value in [0, 1), which is then mapped to
    // [-1, 1).
    const double white = static_cast<double>(noise >> 8) / (1u << 24) * 2.0 - 1.0;
    // A 55 Hz sine at amplitude 0.8 decaying at rate 18 per second, plus noise at amplitude 0.2
    // decaying at rate 60, so the sum can reach a magnitude of about 1.
    const double v =
        0.8 * std::exp(-since_beat * 18.0) * std::sin(2 * std::numbers::pi * 55.0 * since_beat) +
        0.2 * std::exp(-since_hat * 60.0) * white;
    // Clamping before scaling keeps the rounded value inside the int16 range, ±32767.
    const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    // The cast to uint16 keeps the two's-complement bit pattern of negative samples unchanged.
    put_le(data, static_cast<std::uint16_t>(s), 2);
  }
  write_wav(path, {1, 1, rate, 16}, data);
}

// A one-way signal between two threads, with a timeout so a broken run fails instead of hanging.
class Signal {
 public:
  // The flag is set under the mutex before notifying, so a waiter between its predicate check and
  // its sleep cannot miss the raise.
  void raise() {
    std::lock_guard lock(m_);
    raised_ = true;
    cv_.notify_all();
  }
  // Returns false only if the limit passes first. The flag is never cleared, so a raise before the
  // wait, or any later wait, returns true at once.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return raised_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// Every measure differs from the fixture's older values, so a test can see which columns the
// command rewrote.
TrackAnalysis fake_record() {
  TrackAnalysis a;
  a.bpm = 127.5;
  a.genre = "HOUSE";
  a.subgenre = "DEEP HOUSE";
  a.duration_seconds = 301.25;
  a.energy = 71.0;
  a.drive = 52.5;
  a.brightness = 44.0;
  a.bass = 63.0;
  a.dna_darkness = 12.0;
  a.dna_punch = 34.0;
  a.dna_groove = 56.0;
  a.dna_atmosphere = 78.0;
  a.analysis_confidence = 0.75;
  a.sonic_character = "DEEP & GROOVY";
  return a;
}

// The engine's analysis of the file, its lines kept off the test output; a record without a
// genre gets one, so the storing road can be checked with real measures.
std::expected<TrackAnalysis, std::string> engine_with_genre(const std::string& path) {
  // The engine's output lines are collected in this local vector and dropped with it.
  std::vector<std::string> lines;
  auto a = analysis::analyse_file(path, analysis::LineSink(&lines));
  // Only a successful analysis that lacks a genre is filled in; failures and records that already
  // have a genre pass through unchanged.
  if (a && !a->genre) {
    a->genre = "TECHNO";
    a->subgenre = "PEAK TECHNO";
    a->sonic_character = "DARK & HYPNOTIC";
  }
  return a;
}

// A library whose one track is `beat.wav`, with a sort, a key and older model values set.
struct AnalysedLibrary : SortLibrary {
  // Row id of the library's only track.
  std::int64_t id;
  AnalysedLibrary() {
    const auto wav = dir() / "beat.wav";
    write_beat_wav(wav);
    id = add("beat", "HOUSE", {120, 50, 50, 50, 50, 0.5}, wav.string());
    // Sort columns and the key are set so tests can check that the sort is kept while the key is
    // cleared; the model columns, sonic_character and analysis fields hold old values so tests can
    // see them reset or replaced.
    exec(
        "UPDATE tracks SET track_key='8A', sort_category='PEAK TIME', sort_version='v0', "
        "sort_status='AUTO', sort_confidence=0.95, sorted_at='then', maest_techno=0.1, "
        "maest_house=0.2, maest_foreign=0.3, maest_foreign_genre='X', maest_status='old', "
        "sonic_character='OLD', analysis_version='old', analysed_at='then'");
  }
  // Every column of the row, quoted, in one text.
  std::string whole_row() {
    // The expression opens with id) and has no closing bracket because cell places it inside its
    // own quote(...). Any single column change therefore changes the returned text.
    return cell(id,
                "id)||quote(name)||quote(path)||quote(extension)||quote(imported_at)||"
                "quote(last_seen_at)||quote(duration_seconds)||quote(bpm)||quote(energy)||"
                "quote(drive)||quote(brightness)||quote(bass)||quote(dna_darkness)||"
                "quote(dna_punch)||quote(dna_groove)||quote(dna_atmosphere)||"
                "quote(analysis_confidence)||quote(analysis_version)||quote(analysed_at)||"
                "quote(sort_category)||quote(sort_version)||quote(sort_status)||"
                "quote(sort_confidence)||quote(sorted_at)||quote(track_key)||quote(file_hash)||"
                "quote(genre)||quote(subgenre)||quote(maest_techno)||quote(maest_house)||"
                "quote(maest_foreign)||quote(maest_foreign_genre)||quote(maest_status)||"
                "quote(sonic_character");
  }
};

// Stored doubles are compared exactly, so the command must store the record's values without
// rounding.
void expect_row_holds(SortLibrary& lib, std::int64_t id, const TrackAnalysis& a) {
  const std::pair<const char*, double> reals[] = {
      {"duration_seconds", a.duration_seconds},
      {"energy", a.energy},
      {"drive", a.drive},
      {"brightness", a.brightness},
      {"bass", a.bass},
      {"dna_darkness", a.dna_darkness},
      {"dna_punch", a.dna_punch},
      {"dna_groove", a.dna_groove},
      {"dna_atmosphere", a.dna_atmosphere},
      {"analysis_confidence", a.analysis_confidence},
  };
  for (const auto& [column, value] : reals) EXPECT_EQ(lib.real(id, column), value) << column;
  EXPECT_EQ(lib.real(id, "bpm"), a.bpm);
  // Mirrors SQLite's quote(): text inside single quotes, and a missing value as NULL.
  auto quoted = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; };
  EXPECT_EQ(lib.cell(id, "genre"), quoted(a.genre));
  EXPECT_EQ(lib.cell(id, "subgenre"), quoted(a.subgenre));
  EXPECT_EQ(lib.cell(id, "sonic_character"), quoted(a.sonic_character));
  // The key is cleared even though the fixture set '8A'.
  EXPECT_EQ(lib.cell(id, "track_key"), "NULL");
  EXPECT_EQ(lib.cell(id, "analysis_version"), "'0.4-wav-v1'");
  // analysed_at must be a UTC ISO-8601 time with an optional 3-, 6- or 9-digit fraction and a
  // +00:00 offset, inside quote()'s apostrophes.
  EXPECT_TRUE(std::regex_match(
      lib.cell(id, "analysed_at"),
      std::regex(R"('\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00')")));
  EXPECT_EQ(lib.cell(id, "maest_techno||maest_house||maest_foreign||maest_foreign_genre"), "NULL");
  EXPECT_EQ(lib.cell(id, "maest_status"), "'ZELVO V3'");
}

// ordered_json keeps keys in document order, so the key list below checks the exact order of the
// ten fields, not just their presence.
void expect_answer_is(const library::CommandResult& answer, std::int64_t id,
                      const TrackAnalysis& a) {
  // An ASSERT failure here returns from this helper only, and the calling test goes on.
  ASSERT_TRUE(answer) << answer.error();
  const auto json = ordered_json::parse(*answer);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"track_id", "duration_seconds", "bpm", "energy",
                                            "drive", "brightness", "bass", "track_key",
                                            "confidence", "analysis_version"}));
  EXPECT_EQ(json["track_id"], id);
  EXPECT_EQ(json["duration_seconds"].get<double>(), a.duration_seconds);
  // A record without a tempo must answer bpm as JSON null.
  if (a.bpm) {
    EXPECT_EQ(json["bpm"].get<double>(), *a.bpm);
  } else {
    EXPECT_TRUE(json["bpm"].is_null());
  }
  EXPECT_EQ(json["energy"].get<double>(), a.energy);
  EXPECT_EQ(json["drive"].get<double>(), a.drive);
  EXPECT_EQ(json["brightness"].get<double>(), a.brightness);
  EXPECT_EQ(json["bass"].get<double>(), a.bass);
  EXPECT_TRUE(json["track_key"].is_null());
  EXPECT_EQ(json["confidence"].get<double>(), a.analysis_confidence);
  EXPECT_EQ(json["analysis_version"], "0.4-wav-v1");
}

// The five sort columns are joined with '|' so one comparison checks them all against the
// fixture's values.
void expect_sort_kept(SortLibrary& lib, std::int64_t id) {
  EXPECT_EQ(lib.cell(id,
                     "sort_category||'|'||sort_version||'|'||sort_status||'|'||"
                     "sort_confidence||'|'||sorted_at"),
            "'PEAK TIME|v0|AUTO|0.95|then'");
}

TEST(AnalyseTrack, StoresTheEngineRecordAndAnswersIt) {
  AnalysedLibrary lib;
  std::optional<TrackAnalysis> seen;
  // The engine is wrapped so the test can see the exact record the command stored.
  auto answer = library::analyse_track_with(lib.app(), lib.id, [&](const std::string& path) {
    auto a = engine_with_genre(path);
    if (a) seen = *a;
    return a;
  });
  // If the engine failed, the message shows its error text, or the answer if it unexpectedly
  // succeeded.
  ASSERT_TRUE(seen.has_value()) << (answer ? *answer : answer.error());
  // The default synthetic file holds 176400 samples at 44100 Hz, which is 4 s.
  EXPECT_NEAR(seen->duration_seconds, 4.0, 1e-9);
  expect_answer_is(answer, lib.id, *seen);
  expect_row_holds(lib, lib.id, *seen);
  expect_sort_kept(lib, lib.id);
  // Columns outside the analysis keep the values add gave them.
  EXPECT_EQ(lib.cell(lib.id, "name||'|'||extension||'|'||imported_at"),
            "'beat|wav|2024-01-01T00:00:00+00:00'");
}

TEST(AnalyseTrack, MissingTempoAndSonicCharacterAreStoredAsNull) {
  AnalysedLibrary lib;
  TrackAnalysis a = fake_record();
  a.bpm.reset();
  a.sonic_character.reset();
  auto answer = library::analyse_track_with(lib.app(), lib.id, [&](const std::string&) {
    return std::expected<TrackAnalysis, std::string>(a);
  });
  expect_answer_is(answer, lib.id, a);
  expect_row_holds(lib, lib.id, a);
  // Without a tempo the track leaves the smart sort.
  EXPECT_EQ(invoke(lib.app(), "smart_sort_preview"), "[]");
}

TEST(AnalyseTrack, WithoutGenreAnswersTheFixedTextAndWritesNothing) {
  AnalysedLibrary lib;
  // The whole quoted row before and after proves that not a single column was written.
  const std::string before = lib.whole_row();
  TrackAnalysis a = fake_record();
  a.genre.reset();
  a.subgenre.reset();
  auto answer = library::analyse_track_with(lib.app(), lib.id, [&](const std::string&) {
    return std::expected<TrackAnalysis, std::string>(a);
  });
  ASSERT_FALSE(answer) << *answer;
  EXPECT_EQ(answer.error(), "ZELVO TAVK V3: Genre muss manuell zugeordnet werden.");
  EXPECT_EQ(lib.whole_row(), before);
}

TEST(AnalyseTrack, UnknownIdAnswersNoRowsWithoutAnalysing) {
  AnalysedLibrary lib;
  int calls = 0;
  // The fixture holds one track, so lib.id + 1 has no row. The zero call count shows that the
  // lookup fails before any analysis runs.
  auto answer = library::analyse_track_with(lib.app(), lib.id + 1, [&](const std::string&) {
    ++calls;
    return std::expected<TrackAnalysis, std::string>(fake_record());
  });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Query returned no rows");
  EXPECT_EQ(calls, 0);
}

TEST(AnalyseTrack, ThroughTheDispatcher) {
  AnalysedLibrary lib;
  const std::string before = lib.whole_row();

  // The task accepts the request and decodes the id itself, with the shell's texts.
  auto missing = invoke(lib.app(), "analyse_track");
  ASSERT_FALSE(missing);
  // Argument errors come back only when the pool task decodes the request, not when it is
  // accepted.
  EXPECT_EQ(missing.error(),
            "invalid args `trackId` for command `analyse_track`: command analyse_track missing "
            "required key trackId");
  auto fraction = invoke(lib.app(), "analyse_track", {{"trackId", 7.5}});
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error(),
            "invalid args `trackId` for command `analyse_track`: invalid type: floating point "
            "`7.5`, expected i64");

  auto unknown = invoke(lib.app(), "analyse_track", {{"trackId", lib.id + 1}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Query returned no rows");

  // A file that is gone: the operating system's text, and the row keeps its earlier analysis.
  std::filesystem::remove(lib.dir() / "beat.wav");
  auto gone = invoke(lib.app(), "analyse_track", {{"trackId", lib.id}});
  ASSERT_FALSE(gone);
  // Compared with the platform's own message for ENOENT, so the test does not depend on the
  // operating system's wording.
  EXPECT_EQ(gone.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_EQ(lib.whole_row(), before);
}

// The trigger aborts any update of analysis_version. An unchanged row, including maest_status
// 'old', shows that the store wrote nothing and the model reset never ran.
TEST(AnalyseTrack, FailedUpdateAnswersItsTextAndSkipsTheReset) {
  AnalysedLibrary lib;
  const std::string before = lib.whole_row();
  lib.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF analysis_version ON tracks "
      "BEGIN SELECT RAISE(ABORT, 'store refused'); END;");
  auto answer = library::analyse_track_with(lib.app(), lib.id, [&](const std::string&) {
    return std::expected<TrackAnalysis, std::string>(fake_record());
  });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Track konnte nicht gespeichert werden: store refused");
  EXPECT_EQ(lib.whole_row(), before);
}

// Only the maest_status update is refused, so the main store succeeds while the later model reset
// fails and the answer is still a success.
TEST(AnalyseTrack, FailedMaestResetStillAnswersSuccess) {
  AnalysedLibrary lib;
  lib.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF maest_status ON tracks "
      "BEGIN SELECT RAISE(ABORT, 'reset refused'); END;");
  const TrackAnalysis a = fake_record();
  auto answer = library::analyse_track_with(lib.app(), lib.id, [&](const std::string&) {
    return std::expected<TrackAnalysis, std::string>(a);
  });
  expect_answer_is(answer, lib.id, a);
  EXPECT_EQ(lib.real(lib.id, "energy"), a.energy);
  // 'old' || 'X' shows both model columns kept their fixture values.
  EXPECT_EQ(lib.cell(lib.id, "maest_status||maest_foreign_genre"), "'oldX'");
}

TEST(AnalyseTrack, HoldsNoLockWhileAnalysingAndAnswersForADeletedRow) {
  AnalysedLibrary lib;
  const TrackAnalysis a = fake_record();
  auto answer = library::analyse_track_with(lib.app(), lib.id, [&](const std::string&) {
    // Another connection that will not wait at all deletes the row mid-analysis: this only
    // succeeds if the command holds no lock meanwhile.
    auto other = library::open_library_db(lib.app());
    EXPECT_TRUE(other);
    if (other) {
      // A zero busy timeout makes this connection fail at once if the command holds any lock.
      sqlite3_busy_timeout(other->handle(), 0);
      auto gone = other->execute("DELETE FROM tracks WHERE id=?1", {lib.id});
      EXPECT_TRUE(gone) << gone.error().display();
    }
    return std::expected<TrackAnalysis, std::string>(a);
  });
  // The command's update then matches no row, and it still answers the record as a success.
  expect_answer_is(answer, lib.id, a);
  // cell reports a missing row with this text instead of a value.
  EXPECT_EQ(lib.cell(lib.id, "id"), "<Query returned no rows>");
}

TEST(AnalyseTrack, UpdateWaitsForAnotherWriterWithinTheBusyTimeout) {
  AnalysedLibrary lib;
  const TrackAnalysis a = fake_record();
  std::thread release;
  auto answer = library::analyse_track_with(lib.app(), lib.id, [&](const std::string&) {
    // The test's connection takes the write lock just before the analysis returns and keeps
    // it for 300 ms; the analysis update waits for it and both writes stay.
    lib.exec("BEGIN IMMEDIATE; UPDATE tracks SET name='renamed' WHERE id=" +
             std::to_string(lib.id));
    // Commits after 300 ms. The analysis update must wait at least that long within its busy
    // timeout for the answer to succeed.
    release = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lib.exec("COMMIT");
    });
    return std::expected<TrackAnalysis, std::string>(a);
  });
  // The thread must be joined before it is destroyed; by now the COMMIT has run, since the update
  // waited for it.
  release.join();
  expect_answer_is(answer, lib.id, a);
  expect_row_holds(lib, lib.id, a);
  // Both the other connection's rename and the analysis write survive.
  EXPECT_EQ(lib.cell(lib.id, "name"), "'renamed'");
}

// The analysis each pool task runs in the tests below; set before the tasks start.
library::AnalyseFileFn g_pool_analysis;

// The payload's first alternative is the JSON object; any other payload form gives id 0.
void analyse_on_pool(library::CommandRequest& r) {
  const auto id = r.payload.index() == 0 ? std::get<0>(r.payload)["trackId"].get<std::int64_t>()
                                         : std::int64_t{0};
  r.responder.answer(library::analyse_track_with(r.app, id, g_pool_analysis));
}

std::future<library::CommandResult> start_on_pool(const library::AppHandle& app, std::int64_t id) {
  // Shared so the promise lives as long as the responder that holds it, after this function
  // returns.
  auto answer = std::make_shared<std::promise<library::CommandResult>>();
  auto future = answer->get_future();
  library::run_as_task(
      library::CommandRequest{
          "analyse_track", nlohmann::json{{"trackId", id}}, app,
          library::Responder([answer](library::CommandResult r) { answer->set_value(r); })},
      analyse_on_pool);
  return future;
}

TEST(AnalyseTrack, TwoAnalysesRunSideBySideOnThePool) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "the pool has one worker";
  AnalysedLibrary lib;
  const auto wav2 = lib.dir() / "beat2.wav";
  write_beat_wav(wav2, 3.0, 124.0);
  // A second track with no genre and default measures, on a 3 s file at 124 bpm.
  const auto second = lib.add("beat2", std::nullopt, {}, wav2.string());

  // Each analysis waits until the other has started: they finish only if both run at once.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  // Each call counts itself in and waits up to 30 s for the other to arrive. A single worker would
  // time out and return an error, so the test fails instead of hanging. The lock is released
  // before the engine runs.
  g_pool_analysis = [&](const std::string& path) -> std::expected<TrackAnalysis, std::string> {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return started == 2; })) {
      return std::unexpected(std::string("the other analysis never started"));
    }
    lock.unlock();
    return engine_with_genre(path);
  };
  auto first_answer = start_on_pool(lib.app(), lib.id);
  auto second_answer = start_on_pool(lib.app(), second);
  const auto a1 = first_answer.get();
  const auto a2 = second_answer.get();
  ASSERT_TRUE(a1) << a1.error();
  ASSERT_TRUE(a2) << a2.error();
  EXPECT_EQ(ordered_json::parse(*a1)["track_id"], lib.id);
  EXPECT_EQ(ordered_json::parse(*a2)["track_id"], second);
  for (const auto id : {lib.id, second}) {
    EXPECT_EQ(lib.cell(id, "analysis_version"), "'0.4-wav-v1'") << id;
    EXPECT_EQ(lib.cell(id, "maest_status"), "'ZELVO V3'") << id;
  }
  EXPECT_NEAR(*lib.real(second, "duration_seconds"), 3.0, 1e-9);
}

// Real use: an analysis runs on the pool while the event-loop thread loads, imports a folder,
// applies the smart sort and loads again; then another writer holds the lock as the analysis
// stores. Every command answers and every write is in the final rows.
TEST(AnalyseTrack, InlineCommandsRunBesideAnAnalysis) {
  AnalysedLibrary lib;
  // kCloser measures are what make apply_smart_sort put this track in CLOSER.
  const auto sortable = lib.add("sortable", "TECHNO", kCloser);
  const auto folder = lib.dir() / "incoming";
  std::filesystem::create_directories(folder);
  write_beat_wav(folder / "new one.wav", 1.5);
  write_beat_wav(folder / "new two.wav", 1.5);

  // analysing tells the test the pool task has started; inline_done keeps the analysis from
  // returning until the inline commands have finished.
  Signal analysing, inline_done;
  std::optional<std::string> engine_genre;
  g_pool_analysis = [&](const std::string& path) {
    analysing.raise();
    auto a = engine_with_genre(path);
    if (a) engine_genre = a->genre;
    EXPECT_TRUE(inline_done.wait());
    return a;
  };
  auto analysed = start_on_pool(lib.app(), lib.id);
  ASSERT_TRUE(analysing.wait());

  const auto first_load = invoke(lib.app(), "load_library");
  ASSERT_TRUE(first_load) << first_load.error();
  // Two tracks so far: beat and sortable.
  EXPECT_EQ(nlohmann::json::parse(*first_load).size(), 2u);
  const auto imported = invoke(lib.app(), "import_music_folder", {{"path", folder.string()}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(nlohmann::json::parse(*imported)["added"], 2);
  // The answer is the count of tracks sorted.
  EXPECT_EQ(invoke(lib.app(), "apply_smart_sort", {{"trackIds", {sortable}}}), "1");
  const auto second_load = invoke(lib.app(), "load_library");
  ASSERT_TRUE(second_load) << second_load.error();
  EXPECT_EQ(nlohmann::json::parse(*second_load).size(), 4u);

  // The analysis' update meets this connection's write lock and waits for it.
  lib.exec("BEGIN IMMEDIATE; UPDATE tracks SET track_key='5A' WHERE id=" +
           std::to_string(sortable));
  // Releasing the analysis now makes its store meet the write lock this connection holds for about
  // 300 ms.
  inline_done.raise();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  lib.exec("COMMIT");

  // Blocks until the pool task has stored and answered.
  const auto answer = analysed.get();
  ASSERT_TRUE(answer) << answer.error();
  const auto final_load = invoke(lib.app(), "load_library");
  ASSERT_TRUE(final_load) << final_load.error();
  const auto tracks = nlohmann::json::parse(*final_load);
  ASSERT_EQ(tracks.size(), 4u);
  std::vector<std::string> names;
  for (const auto& t : tracks) {
    names.push_back(t["name"]);
    if (t["id"] == lib.id) {
      EXPECT_EQ(t["analysis_version"], "0.4-wav-v1");
      ASSERT_TRUE(engine_genre.has_value());
      EXPECT_EQ(t["genre"], *engine_genre);
      EXPECT_EQ(t["sort_category"], "PEAK TIME");  // the earlier sort is kept
    }
    if (t["id"] == sortable) {
      EXPECT_EQ(t["sort_category"], "CLOSER");
      EXPECT_EQ(t["track_key"], "5A");
    }
  }
  // Ids run beat, sortable, then the two imports, so this order shows the list is sorted by name,
  // not by id.
  EXPECT_EQ(names, (std::vector<std::string>{"beat", "new one", "new two", "sortable"}));
}

// The real engine through the dispatcher: digital silence is classified and stored.
TEST(AnalyseTrack, SilentFileThroughTheDispatcherIsStoredWithItsClassification) {
  SortLibrary lib;
  const auto wav = lib.dir() / "silence.wav";
  // 44100 × 2 × 2 bytes is 88200 16-bit mono samples, which is 2 s at 44100 Hz.
  write_wav(wav, {1, 1, 44100, 16}, std::string(44100 * 2 * 2, '\0'));  // two seconds
  const auto id = lib.add("silence", std::nullopt, {}, wav.string());
  const auto answer = invoke(lib.app(), "analyse_track", {{"trackId", id}});
  ASSERT_TRUE(answer) << answer.error();
  const auto json = ordered_json::parse(*answer);
  EXPECT_EQ(json["track_id"], id);
  EXPECT_EQ(json["duration_seconds"], 2.0);
  // Silence gives no tempo, and the answer and the row both hold null.
  EXPECT_EQ(json["bpm"], nullptr);
  EXPECT_EQ(json["confidence"], 0.35);
  EXPECT_EQ(lib.cell(id,
                     "genre||'|'||subgenre||'|'||sonic_character||'|'||maest_status||'|'||"
                     "analysis_version||'|'||energy||'|'||dna_darkness"),
            "'TECHNO|MINIMAL DEEP TECH|DARK & HYPNOTIC|ZELVO V3|0.4-wav-v1|0.0|100.0'");
  EXPECT_EQ(lib.cell(id, "bpm"), "NULL");
}

}  // namespace
