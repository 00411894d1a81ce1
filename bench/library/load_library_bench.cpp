// Times load_library over a library of 100,000 analysed tracks, from the open to the finished
// JSON text, in both forms of the track list (objects, and the table the page's bridge takes),
// inside one process (later runs reuse the memory of earlier ones, as the desktop
// program does). Usage: bench_load_library [TRACKS] [RUNS]
// With ZELVO_BENCH_KEEP set the library stays in the temporary folder and is used again by the
// next run (and by compare_load.sh, which times whole processes).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "library/commands/commands.hpp"
#include "library/library_db.hpp"
#include "library/process_memory.hpp"

using namespace zelvo;

namespace {

void fill(const library::AppHandle& app, int tracks) {
  auto conn = library::open_library_db(app);
  if (!conn) {
    std::fprintf(stderr, "open failed: %s\n", conn.error().c_str());
    std::exit(1);
  }
  auto tx = db::Transaction::begin(*conn);
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> measure(0.0, 100.0);
  std::uniform_real_distribution<double> tempo(118.0, 140.0);
  const char* genres[] = {"TECHNO", "HOUSE"};
  const char* characters[] = {"DARK & HYPNOTIC", "DEEP & GROOVY", "DRIVING & POWERFUL",
                              "ATMOSPHERIC"};
  for (int i = 0; i < tracks; ++i) {
    const std::string name =
        "Artist " + std::to_string(rng() % 5000) + " - Track " + std::to_string(i);
    const std::string path =
        "/home/dj/Music/Label " + std::to_string(i % 300) + "/" + name + ".mp3";
    auto stmt = conn->prepare(
        "INSERT INTO tracks(name,path,extension,imported_at,last_seen_at,duration_seconds,bpm,"
        "energy,drive,brightness,bass,dna_darkness,dna_punch,dna_groove,dna_atmosphere,"
        "analysis_confidence,analysis_version,analysed_at,sort_category,sort_version,sort_status,"
        "sort_confidence,sorted_at,track_key,genre,subgenre,sonic_character,file_hash)"
        " VALUES(?1,?2,'mp3','2026-12-14T06:00:55.123456789+00:00','2026-12-14T06:00:55+00:00',"
        "?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,'0.4-wav-v1','2026-12-14T07:00:00.5+00:00',"
        "'PEAK TIME','0.5.3-smartsort-v1','AUTO',?14,'2026-12-14T08:00:00+00:00',"
        "'8A',?15,?16,?17,?18)");
    const std::string hash = std::to_string(rng()) + std::to_string(i);
    const std::string genre = genres[i % 2];
    auto r = stmt->execute(
        {std::string_view(name), std::string_view(path), 180.0 + measure(rng) * 3, tempo(rng),
         measure(rng), measure(rng), measure(rng), measure(rng), measure(rng), measure(rng),
         measure(rng), measure(rng), measure(rng) / 100, measure(rng) / 100,
         std::string_view(genre), std::string_view(i % 2 ? "DEEP HOUSE" : "RAW TECHNO"),
         std::string_view(characters[i % 4]), std::string_view(hash)});
    if (!r) {
      std::fprintf(stderr, "insert failed: %s\n", r.error().display().c_str());
      std::exit(1);
    }
  }
  (void)tx->commit();
}

}  // namespace

int main(int argc, char** argv) {
  // As the desktop program does at start.
  library::retain_freed_memory();
  const int tracks = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  const auto dir =
      std::filesystem::temp_directory_path() / ("zelvo-bench-load-" + std::to_string(tracks));
  const auto app = library::AppHandle::with_data_dir(dir);
  // A library kept from an earlier run (ZELVO_BENCH_KEEP) is used again as it is.
  if (!std::filesystem::exists(dir / library::kLibraryFileName)) fill(app, tracks);

  // The two forms take turns, so that a busy moment of the machine falls on both alike.
  struct Timing {
    const char* label;
    library::TrackListForm form;
    std::vector<double> ms;
    std::size_t bytes = 0;
  };
  Timing timings[] = {{"objects", library::TrackListForm::Objects, {}},
                      {"table", library::TrackListForm::Table, {}}};
  for (int i = 0; i < runs; ++i) {
    for (Timing& t : timings) {
      const auto t0 = std::chrono::steady_clock::now();
      auto answer = library::load_library(app, t.form);
      const auto t1 = std::chrono::steady_clock::now();
      if (!answer) {
        std::fprintf(stderr, "load failed: %s\n", answer.error().c_str());
        return 1;
      }
      t.bytes = answer->size();
      t.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  for (Timing& t : timings) {
    const double first = t.ms.front();
    std::sort(t.ms.begin(), t.ms.end());
    std::printf(
        "load_library, %-7s: %d tracks, %zu bytes of JSON, first run %.1f ms, median %.1f ms "
        "(min %.1f, max %.1f, %d runs)\n",
        t.label, tracks, t.bytes, first, t.ms[t.ms.size() / 2], t.ms.front(), t.ms.back(), runs);
  }
  std::printf("peak resident %.1f MB\n", usage.ru_maxrss / 1024.0);
  if (!std::getenv("ZELVO_BENCH_KEEP")) std::filesystem::remove_all(dir);
  return 0;
}
