// The one owner of an open file descriptor, the read that survives signals, and errno as an
// error code: the plumbing every module that touches files shares.
#pragma once

#include <cstddef>
#include <expected>
#include <system_error>

namespace zelvo::base {

// The calling thread's errno as an error code (its text is the system's message).
std::error_code last_error();

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  // Closing a written file can report a late write error; the caller needs to see it.
  int close();

 private:
  int fd_;
};

// One read(2) of at most `size` bytes, repeated when a signal interrupts it: the count read
// (0 at the end of the file) or the error.
std::expected<std::size_t, std::error_code> read_some(int fd, void* buffer, std::size_t size);

}  // namespace zelvo::base
