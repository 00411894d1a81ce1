// Shared pieces of the fuzz targets: a failed expectation that libFuzzer reports as a crash,
// and a private scratch folder for the targets that need files.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelvo::fuzz {

// A broken expectation is a finding: print what was expected and abort, so that libFuzzer
// saves the input that led here.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

#define ZELVO_FUZZ_EXPECT(cond, ...) \
  ((cond) ? void() : ::zelvo::fuzz::fail(#cond __VA_OPT__(, ) __VA_ARGS__))

// A folder of this process's own, in memory (/dev/shm) where the system has one, so that the
// targets that must hand the code a path do not write to disk on every run. Removed at exit;
// a run that crashes leaves it behind (its name says which process made it).
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0) {
      base = std::filesystem::temp_directory_path();
    }
    std::string pattern = (base / "zelvo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a scratch folder", pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zelvo::fuzz
