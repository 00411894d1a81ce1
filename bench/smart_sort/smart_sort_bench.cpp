// Times the smart sort over a library of analysed TECHNO and HOUSE tracks: smart_sort_preview
// (open, one pass, JSON) and apply_smart_sort with every id in one transaction.
// Usage: bench_smart_sort [TRACKS] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "library/commands/commands.hpp"
#include "library/commands/set_phase.hpp"
#include "library/library_db.hpp"

using namespace zelvo;

namespace {

// Inserts every row inside one transaction with a fixed seed, so the library is the same on every
// run, and returns the rowids in insertion order.
std::vector<std::int64_t> fill(const library::AppHandle& app, int tracks) {
  auto conn = library::open_library_db(app);
  if (!conn) {
    std::fprintf(stderr, "open failed: %s\n", conn.error().c_str());
    std::exit(1);
  }
  auto tx = db::Transaction::begin(*conn);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> measure(0.0, 100.0);
  std::uniform_real_distribution<double> tempo(60.0, 145.0);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < tracks; ++i) {
    const std::string name =
        "Artist " + std::to_string(rng() % 5000) + " - Track " + std::to_string(i);
    const std::string path = "/home/dj/Music/" + name + ".wav";
    // A braced argument list is evaluated left to right, so the random draws always land in the
    // same columns.
    auto r = conn->execute(
        "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,bpm,energy,drive,"
        "brightness,bass,analysis_confidence,genre,subgenre) VALUES(?1,?2,'wav',"
        "'2026-12-14T06:00:55+00:00','2026-12-14T06:00:55+00:00',?3,?4,?5,?6,?7,?8,?9,'SUB')",
        {std::string_view(name), std::string_view(path), tempo(rng), measure(rng), measure(rng),
         measure(rng), measure(rng), measure(rng) / 100,
         std::string_view(i % 2 ? "HOUSE" : "TECHNO")});
    if (!r) {
      std::fprintf(stderr, "insert failed: %s\n", r.error().display().c_str());
      std::exit(1);
    }
    // Read right after each insert, the last rowid is that insert's id.
    ids.push_back(sqlite3_last_insert_rowid(conn->handle()));
  }
  (void)tx->commit();
  return ids;
}

// Runs the callable RUNS times and exits at the first error; after sorting, the median is at index
// size / 2, which is index 4 of 9 runs.
template <class F>
void time_runs(const char* label, int tracks, int runs, F&& run) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto answer = run();
    const auto t1 = std::chrono::steady_clock::now();
    if (!answer) {
      std::fprintf(stderr, "%s failed: %s\n", label, answer.error().c_str());
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s: %d tracks, median %.1f ms (min %.1f, max %.1f, %d runs)\n", label, tracks,
              ms[ms.size() / 2], ms.front(), ms.back(), runs);
}

}  // namespace

int main(int argc, char** argv) {
  const int tracks = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  const auto dir =
      std::filesystem::temp_directory_path() / ("zelvo-bench-sort-" + std::to_string(tracks));
  // Any earlier library is deleted, so each run sorts a freshly filled one.
  std::filesystem::remove_all(dir);
  const auto app = library::AppHandle::with_data_dir(dir);
  const auto ids = fill(app, tracks);

  // The rules alone, to tell their share from the database's.
  {
    // One million decisions on random inputs, the first of them shifted into 60 to 160; adding up
    // the confidences and printing the checksum keeps every result in use.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> m(0.0, 100.0);
    const int n = 1'000'000;
    double sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      sink += library::decide_techno_category(m(rng) + 60, m(rng), m(rng), m(rng), 0.9).confidence;
    }
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("decide_techno_category: %.0f ns per decision (checksum %.3f)\n",
                std::chrono::duration<double, std::nano>(t1 - t0).count() / n, sink);
  }
  time_runs("smart_sort_preview", tracks, runs, [&] { return library::smart_sort_preview(app); });
  // These ids are in insertion order, so the rows are reached in table order.
  time_runs("apply_smart_sort", tracks, runs, [&] { return library::apply_smart_sort(app, ids); });
  // The interface sends the preview's ids, which are in name order: rows all over the table.
  std::vector<std::int64_t> by_name;
  {
    auto conn = library::open_library_db(app);
    // Sorting by lower-case name scatters the ids across the table, unlike the insertion-order run
    // above.
    auto stmt = conn->prepare("SELECT id FROM tracks ORDER BY lower(name)");
    while (stmt->step().value_or(false)) by_name.push_back(stmt->read_i64(0).value_or(0));
  }
  time_runs("apply_smart_sort, ids in name order", tracks, runs,
            [&] { return library::apply_smart_sort(app, by_name); });
  // With ZELVO_BENCH_KEEP set, the library folder is left in place for inspection.
  if (!std::getenv("ZELVO_BENCH_KEEP")) std::filesystem::remove_all(dir);
  return 0;
}
