// The streamed content hash against published digests and against hashing the whole content.
#include "library/file_hash.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "support/files.hpp"

using namespace zelvo::library;
using zelvo::testing::TempDir;
using zelvo::testing::write_file;

namespace {

std::string whole_hash(std::string_view bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
  std::string hex;
  char buf[3];
  for (uint8_t b : out) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

TEST(ContentHash, StreamedHashEqualsTheWholeContentHash) {
  TempDir tmp;
  // Published digests of BLAKE3 for "" and "abc".
  write_file(tmp / "empty", "");
  write_file(tmp / "abc", "abc");
  EXPECT_EQ(blake3_file_hex((tmp / "empty").string()),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_file_hex((tmp / "abc").string()),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");

  // Over several read blocks and not a multiple of any block size.
  std::string big(3 * (1 << 20) + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  write_file(tmp / "big", big);
  EXPECT_EQ(blake3_file_hex((tmp / "big").string()), whole_hash(big));

  auto missing = blake3_file_hex((tmp / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto folder = blake3_file_hex(tmp.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

}  // namespace
