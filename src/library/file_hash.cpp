#include "library/file_hash.hpp"

#include <blake3.h>
#include <fcntl.h>

#include <cstdint>
#include <memory>

#include "library/file_ops.hpp"

namespace zelvo::library {
namespace {

// Large enough for the SIMD kernels to hash many chunks per call, small enough to stay in cache.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;

std::string hex_digest(blake3_hasher& hasher) {
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * BLAKE3_OUT_LEN, '0');
  for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace

std::expected<std::string, std::error_code> blake3_file_hex(const std::string& path) {
  // Only a regular file is read: a pipe or a device would never end, or never start.
  const auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  // Tell the kernel the file is read once front to back (read-ahead); advice only.
  (void)::posix_fadvise(file->get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBlock);
  for (;;) {
    const auto n = base::read_some(file->get(), buffer.get(), kReadBlock);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    blake3_hasher_update(&hasher, buffer.get(), *n);
  }
  return hex_digest(hasher);
}

}  // namespace zelvo::library
