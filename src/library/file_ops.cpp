#include "library/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

namespace zelvo::library {
namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool stat_following(const std::string& path, struct stat& st) {
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

std::error_code last_error() { return {errno, std::system_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  // Closing a written file can report a late write error; the caller needs to see it.
  int close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;

std::error_code copy_content(int in, int out) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBlock);
  for (;;) {
    const ssize_t n = ::read(in, buffer.get(), kCopyBlock);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.get() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += w;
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

std::error_code copy_file_exclusive(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return std::make_error_code(std::errc::invalid_argument);
  // Non-blocking so that a special file (a pipe) cannot hang the open; it is refused below.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return last_error();
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);

  // O_EXCL: never replaces an entry that appeared after the caller's check, and never writes
  // through a link at the target.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
  if (out.get() < 0) return last_error();

  std::error_code ec = copy_content(in.get(), out.get());
  if (!ec && out.close() != 0) ec = last_error();
  if (ec) {
    out.close();
    ::unlink(to.c_str());
  }
  return ec;
}

}  // namespace zelvo::library
