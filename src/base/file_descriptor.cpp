/*
 * Move, close and an EINTR-retrying read for the descriptor owner, with errno turned into a
 * system-category error code.
 */
#include "base/file_descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace zelvo::base {

std::error_code last_error() { return {errno, std::system_category()}; }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int FileDescriptor::close() {
  // With no descriptor (-1) this returns 0; fd_ is reset even when close fails, so a later close
  // or the destructor does nothing.
  const int rc = fd_ >= 0 ? ::close(fd_) : 0;
  fd_ = -1;
  return rc;
}

std::expected<std::size_t, std::error_code> read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

}  // namespace zelvo::base
