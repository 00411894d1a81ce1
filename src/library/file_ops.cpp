#include "library/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace zelvo::library {
namespace {

using base::FileDescriptor;
using base::last_error;

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool stat_following(const std::string& path, struct stat& st) {
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

class NotRegularFileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "zelvo.file"; }
  std::string message(int) const override { return "Not a regular file"; }
};

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

std::error_code copy_content(int in, int out) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBlock);
  for (;;) {
    const auto n = base::read_some(in, buffer.get(), kCopyBlock);
    if (!n) return n.error();
    if (*n == 0) return {};
    for (std::size_t done = 0; done < *n;) {
      const ssize_t w = ::write(out, buffer.get() + done, *n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += static_cast<std::size_t>(w);
    }
  }
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat st;
  return stat_following(path, st);
}

bool is_regular_file_path(const std::string& path) {
  struct stat st;
  return stat_following(path, st) && S_ISREG(st.st_mode);
}

bool is_folder_path(const std::string& path) {
  struct stat st;
  return stat_following(path, st) && S_ISDIR(st.st_mode);
}

std::error_code create_folders(const std::string& path) {
  if (has_nul(path)) return std::make_error_code(std::errc::invalid_argument);
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return ec;
}

std::error_code not_regular_file_error() {
  static const NotRegularFileCategory category;
  return {1, category};
}

std::expected<FileDescriptor, std::error_code> open_regular_file(const std::string& path) {
  if (has_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Non-blocking so that opening a pipe or a device cannot hang; no controlling terminal.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(last_error());
  // The type of what was opened, not of what the path named a moment before.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_error());
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_error());
  }
  return fd;
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".zelvo-export-";
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::string_view kTemporaryAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryRandomLength = 12;

// Exactly the names create_temporary gives, and nothing else.
bool is_temporary_name(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandomLength + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::string_view random = name.substr(kTemporaryPrefix.size(), kTemporaryRandomLength);
  return random.find_first_not_of(kTemporaryAlphabet) == std::string_view::npos;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A temporary being written, locked for as long as the descriptor is open.
struct Temporary {
  FileDescriptor fd;
  std::string path;
};

// A new, empty temporary file in `folder`, created exclusively under a random name; a name
// left behind by an earlier, interrupted copy is never reused. It is locked (flock) as long
// as it is written: remove_stale_temporaries takes only unlocked ones. A sweep can take the
// lock between the creation and the lock taken here; that name is then given up for another.
std::expected<Temporary, std::error_code> create_temporary(const std::string& folder, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[kTemporaryRandomLength];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return std::unexpected(last_error());
    }
    std::string name(kTemporaryPrefix);
    for (const unsigned char r : random) name += kTemporaryAlphabet[r % kTemporaryAlphabet.size()];
    name += kTemporarySuffix;
    std::string path = (std::filesystem::path(folder) / name).native();
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(last_error());
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      // A sweep holds it and removes it; where locks are not supported, nothing is swept.
      if (errno == EWOULDBLOCK) continue;
    }
    // Still the file created above: a sweep may have removed it before the lock was taken.
    struct stat opened, named;
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(last_error());
    if (::lstat(path.c_str(), &named) != 0 || !same_file(opened, named)) continue;
    return Temporary{std::move(fd), std::move(path)};
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Gives the finished temporary the name `to`, never replacing an entry that is there.
std::error_code publish_without_replacing(const std::string& temporary, const std::string& to) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return last_error();
  // A file system without the no-replace rename: a hard link fails on an existing entry too.
  if (::link(temporary.c_str(), to.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return {};
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return last_error();
  // Neither (some FUSE and network file systems): a plain rename after a fresh check, so that
  // exports to such media keep working; only an entry made in between could be replaced.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
  if (::rename(temporary.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

}  // namespace

std::error_code copy_file_exclusive(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return std::make_error_code(std::errc::invalid_argument);
  auto in = open_regular_file(from);
  if (!in) return in.error();
  struct stat st;
  if (::fstat(in->get(), &st) != 0) return last_error();

  // Refused before anything is written when the name is taken (a file, a folder or a link,
  // dangling or not); the publishing step below refuses one that appears meanwhile.
  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0) return std::make_error_code(std::errc::file_exists);

  const std::string folder = std::filesystem::path(to).parent_path().native();
  auto temporary = create_temporary(folder.empty() ? "." : folder, st.st_mode & 0777);
  if (!temporary) return temporary.error();
  auto& [out, temporary_path] = *temporary;
  // The lock belongs to the open file, not to one descriptor: this second descriptor keeps it
  // until the temporary has its final name, while `out` is closed before that to see a late
  // write error.
  FileDescriptor lock_holder(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  if (lock_holder.get() < 0) {
    const std::error_code ec = last_error();
    out.close();
    ::unlink(temporary_path.c_str());
    return ec;
  }

  std::error_code ec = copy_content(in->get(), out.get());
  // Flushed before it gets its name: a name that appears stands for the whole content.
  if (!ec && ::fsync(out.get()) != 0) ec = last_error();
  if (!ec && out.close() != 0) ec = last_error();
  if (!ec) ec = publish_without_replacing(temporary_path, to);
  if (ec) {
    out.close();
    ::unlink(temporary_path.c_str());
  }
  return ec;
}

void remove_stale_temporaries(const std::string& folder) {
  if (has_nul(folder)) return;
  const FileDescriptor dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return;
  // The listing reads through a descriptor of its own; `dir` stays for the name operations.
  const int listing_fd = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (!is_temporary_name(name)) continue;
    // Never through a link, never blocking on a pipe or a device that took the name.
    const FileDescriptor fd(::openat(dir.get(), entry->d_name,
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened, named;
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // Locked: a copy that is still running (in this process or another) is writing it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // The name must still be the file that was locked.
    if (::fstatat(dir.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(opened, named)) {
      continue;
    }
    ::unlinkat(dir.get(), entry->d_name, 0);
  }
}

}  // namespace zelvo::library
