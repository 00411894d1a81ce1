// Times the two imports: import_music_file of one large file, whose cost is the content hash
// (figures in GB/s, the file read from the page cache; the peak memory shows the file is never
// held whole), and import_music_folder over a generated tree of empty audio files (the tree's
// creation is not timed).
// Usage: bench_files [FILES] [HASH_MB] [RUNS]      defaults: 20000 500 3
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/commands/commands.hpp"
#include "library/commands/import_walk.hpp"
#include "library/file_hash.hpp"

using namespace zelvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Wall time since start in seconds, read from the steady clock so a change of the system clock
// during a run cannot distort a figure.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stops the whole benchmark with status 1 at the first failed command and prints what was being
// done, so a failed import never ends up in the timings.
void check(const library::CommandResult& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().c_str());
    std::exit(1);
  }
}

// FILES empty files in artist/album folders, with every audio extension and a cover image per
// album that the import passes over.
void make_tree(const fs::path& root, int files) {
  // Each file takes extensions[i % 10], so each extension gets every tenth file; the upper-case
  // "MP3" and "FLAC" must still be found for the count check in main to pass.
  const char* extensions[] = {"mp3", "wav", "flac", "aiff", "aif",
                              "m4a", "aac", "ogg",  "MP3",  "FLAC"};
  // Folders follow from the index: file 205 is in album 205 / 40 = 5, which is Artist 1 / Album 0.
  constexpr int kPerAlbum = 40;
  constexpr int kAlbumsPerArtist = 5;
  for (int i = 0; i < files; ++i) {
    const int album = i / kPerAlbum;
    const fs::path folder = root / ("Artist " + std::to_string(album / kAlbumsPerArtist)) /
                            ("Album " + std::to_string(album % kAlbumsPerArtist));
    // The first file of each album creates the folder before any file goes into it, and writes the
    // one-byte cover that the walk must skip.
    if (i % kPerAlbum == 0) {
      fs::create_directories(folder);
      std::ofstream(folder / "cover.jpg").put('x');
    }
    // The temporary stream creates an empty track and closes it at the end of the statement.
    std::ofstream(folder / ("Track " + std::to_string(i) + "." + extensions[i % 10]));
  }
}

// Writes MEGABYTES blocks of 1 MiB from a xorshift generator with a fixed seed, so every run
// hashes the same content and only one block is ever held in memory.
void make_big_file(const fs::path& path, std::size_t megabytes) {
  std::vector<char> block(1 << 20);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t mb = 0; mb < megabytes; ++mb) {
    for (char& c : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// The fastest run is reported, as the one least slowed by other load on the machine.
double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char** argv) {
  // atoi and strtoull return 0 for text that is not a number.
  const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
  const std::size_t hash_mb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;

  // mkdtemp replaces the XXXXXX in place, so it is given the string's own writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "zelvo-bench-files-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path work = tmpl;
  const fs::path music = work / "music";
  const fs::path lib = work / "lib";
  const auto app = library::AppHandle::with_data_dir(lib);

  const fs::path big = work / "big.wav";
  make_big_file(big, hash_mb);
  // GB/s divides by 1e9: 500 MiB is 524,288,000 bytes, and a hash taking 0.25 s gives 2.10 GB/s.
  const double bytes = static_cast<double>(hash_mb) * (1 << 20);
  (void)library::blake3_file_hex(big.string());  // brings the file into the page cache
  std::vector<double> hash, import;
  for (int r = 0; r < runs; ++r) {
    auto t = Clock::now();
    const auto digest = library::blake3_file_hex(big.string());
    hash.push_back(seconds_since(t));
    if (!digest) return 1;
    // The library is deleted before each file import, so every timed import starts from an empty
    // library.
    fs::remove_all(lib);
    t = Clock::now();
    check(library::import_music_file(app, big.string()), "file import");
    import.push_back(seconds_since(t));
  }
  // On Linux ru_maxrss is in kilobytes, hence the division by 1024 to get MB.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("file import: %zu MB from the page cache\n", hash_mb);
  std::printf("  hash only (best of %d):                 %.3f s  = %.2f GB/s\n", runs, best(hash),
              bytes / best(hash) / 1e9);
  std::printf("  import_music_file (best):               %.3f s  = %.2f GB/s\n", best(import),
              bytes / best(import) / 1e9);
  std::printf("  peak resident memory so far:            %.1f MB\n", usage.ru_maxrss / 1024.0);
  fs::remove(big);

  make_tree(music, files);
  // Covers are one per 40 files, rounded up, and folders are the albums plus one artist folder per
  // 200 files: 20000 files give 500 covers and 500 + 100 = 600 folders.
  std::printf("folder import: %d audio files (+%d covers) in %d folders\n", files,
              (files + 39) / 40, (files + 39) / 40 + (files + 199) / 200);

  std::vector<double> walk, fresh, again;
  for (int r = 0; r < runs; ++r) {
    auto t = Clock::now();
    // The walk is timed on its own; finding exactly FILES candidates shows that the covers were
    // skipped and every extension was taken.
    const auto candidates = library::collect_import_candidates(music.string());
    walk.push_back(seconds_since(t));
    if (static_cast<int>(candidates.size()) != files) {
      std::fprintf(stderr, "walk found %zu files\n", candidates.size());
      return 1;
    }
    fs::remove_all(lib);
    t = Clock::now();
    // The first import fills an emptied library, and the second runs over the same tree where
    // every track already exists.
    check(library::import_music_folder(app, music.string()), "first import");
    fresh.push_back(seconds_since(t));
    t = Clock::now();
    check(library::import_music_folder(app, music.string()), "second import");
    again.push_back(seconds_since(t));
  }
  std::printf("  walk only (best of %d):                 %.3f s\n", runs, best(walk));
  std::printf("  import into an empty library (best):    %.3f s\n", best(fresh));
  std::printf("  import again, all existing (best):      %.3f s\n", best(again));

  fs::remove_all(work);
  return 0;
}
