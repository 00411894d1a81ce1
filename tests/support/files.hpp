// File helpers of the tests: fixtures written into temporary folders, contents read back,
// a check that a tree of the user's files was left as it was, and a way to make a folder
// unreadable even when the tests run as root.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace zelvo::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << p;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The content of every file below `root` by relative path; compared before and after a
// command to show the user's files were not changed.
inline std::map<std::string, std::string> snapshot_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it =
           fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      files[it->path().lexically_relative(root).string()] =
          "link -> " + fs::read_symlink(*it).string();
    } else if (it->is_regular_file()) {
      files[it->path().lexically_relative(root).string()] = read_file(it->path());
    }
  }
  return files;
}

// Checks, when it goes out of scope, that every file below `root` is as it was when it was made.
class UnchangedFiles {
 public:
  explicit UnchangedFiles(fs::path root) : root_(std::move(root)), before_(snapshot_files(root_)) {}
  ~UnchangedFiles() {
    EXPECT_EQ(snapshot_files(root_), before_) << "files below " << root_ << " changed";
  }
  UnchangedFiles(const UnchangedFiles&) = delete;
  UnchangedFiles& operator=(const UnchangedFiles&) = delete;

 private:
  fs::path root_;
  std::map<std::string, std::string> before_;
};

// Drops, for the calling thread only, the capabilities that let root read any folder, so
// permission bits apply to it too; restores them when destroyed. Commands run inline on the
// calling thread, so they see the folder as an ordinary user would.
class FolderPermissionsEnforced {
 public:
  FolderPermissionsEnforced() {
    if (::geteuid() != 0) {
      active_ = true;
      return;
    }
    if (capget(saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    }
    if (capset(lowered) != 0) return;
    dropped_ = true;
    active_ = true;
  }
  ~FolderPermissionsEnforced() {
    if (dropped_) capset(saved_);
  }
  FolderPermissionsEnforced(const FolderPermissionsEnforced&) = delete;
  FolderPermissionsEnforced& operator=(const FolderPermissionsEnforced&) = delete;

  // False when running as root and the capabilities could not be dropped.
  bool active() const { return active_; }

 private:
  static int capget(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return static_cast<int>(::syscall(SYS_capget, &header, data));
  }
  static int capset(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return static_cast<int>(::syscall(SYS_capset, &header, data));
  }

  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
  bool active_ = false;
};

}  // namespace zelvo::testing
