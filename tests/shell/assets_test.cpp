// The embedded interface table and the application scheme's answers from it.
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace zelvo::shell;
using zelvo::testing::read_file;

namespace {

// Compresses at quality 9 with a 22-bit window, which is the window the embedded table's streams
// must declare. A failed encode records a test failure.
std::string compress(std::string_view text) {
  // The buffer is the encoder's worst-case bound plus slack; size goes in as the buffer length and
  // comes back as the bytes written.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The window size a Brotli stream declares in its first bits (RFC 7932, section 9.1).
int declared_window_bits(std::string_view stream) {
  const auto b = static_cast<unsigned char>(stream.at(0));
  // A first bit of 0 declares the 16-bit window.
  if ((b & 1) == 0) return 16;
  const int n = (b >> 1) & 7;
  // Three nonzero bits n after it give windows 18 to 24, so n = 5 gives 22.
  if (n != 0) return 17 + n;
  const int m = (b >> 4) & 7;
  // With those bits zero, the next three bits m decide: 0 gives 17 and 2 to 7 give 10 to 15. An m
  // of 1 returns -1, so it never equals a real window size.
  return m == 1 ? -1 : (m == 0 ? 17 : 8 + m);
}

// The table is declared last, so the four compressed strings it is built from are already
// initialized when it is.
struct Fixture {
  std::string index = compress("<!doctype html><title>skeleton</title>");
  std::string script = compress("console.log('module');");
  std::string about = compress("<p>about</p>");
  std::string docs = compress("<p>docs</p>");
  std::vector<EmbeddedAsset> table{{"/index.html", index},
                                   {"/assets/app.js", script},
                                   {"/about.html", about},
                                   {"/docs/index.html", docs}};
};

}  // namespace

// A leading slash is added and an empty or bare-slash path becomes /index.html. Query and fragment
// are dropped, and so is only one trailing slash. Percent escapes are decoded, but a malformed
// escape leaves the text unchanged.
TEST(RequestKey, MapsRequestPathsToKeys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-JrBdxhb8.js?v=3#top", "/assets/index-JrBdxhb8.js"},
      {"/library/", "/library"},
      {"/library//", "/library/"},  // only one trailing slash goes
      {"/a%20b.css", "/a b.css"},
      {"/%41%62", "/Ab"},
      {"/bad%zzescape%4", "/bad%zzescape%4"},
      {"/?only=query", "/index.html"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(request_key(path), key) << path;
}

// serve tries the exact key first, then key + ".html", then key + "/index.html", and last
// /index.html. The content type follows the key that was served.
TEST(AssetSource, ServesKeysAndFallsBackInOrder) {
  Fixture f;
  const AssetSource source(f.table);
  struct Case {
    std::string_view path, key, type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},       // key + ".html"
      {"/docs/", "/docs/index.html", "text/html"},  // key + "/index.html"
      {"/settings", "/index.html", "text/html"},    // a page of the interface
      {"/INDEX.HTML", "/index.html", "text/html"},  // keys are exact; last fallback
      {"/assets/App.js", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    auto served = source.serve(c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
  // serve hands back the decompressed bytes, not the stored stream.
  EXPECT_EQ(source.serve("/about")->bytes, "<p>about</p>");
  EXPECT_EQ(source.serve("/nowhere")->bytes, "<!doctype html><title>skeleton</title>");
  // get matches exact keys only, without any of serve's fallbacks.
  EXPECT_FALSE(source.get("/INDEX.HTML"));
  EXPECT_FALSE(source.get("/about"));
}

// The last fallback needs /index.html in the table. Without it, an unknown path gets an empty
// result, while exact keys are still served.
TEST(AssetSource, WithoutSkeletonUnknownPathsGetNothing) {
  std::string script = compress("x");
  const std::vector<EmbeddedAsset> table{{"/assets/app.js", script}};
  const AssetSource source(table);
  EXPECT_FALSE(source.serve("/"));
  EXPECT_TRUE(source.serve("/assets/app.js"));
}

TEST(BrotliDecompress, RefusesDamagedStreams) {
  const std::string good = compress(std::string(100000, 'z') + "end");
  ASSERT_EQ(brotli_decompress(good), std::string(100000, 'z') + "end");
  // A stream cut short, bytes after a complete stream, and non-Brotli input are each refused as a
  // whole rather than partly decoded.
  EXPECT_FALSE(brotli_decompress(good.substr(0, good.size() / 2)));  // cut short
  EXPECT_FALSE(brotli_decompress(good + "trailing"));                // more than one stream
  EXPECT_FALSE(brotli_decompress("\xff\xff\xff\xff not brotli"));
  // A valid stream of empty input decodes to an empty string, not a failure.
  EXPECT_EQ(brotli_decompress(compress("")), "");
}

TEST(ContentType, ByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-JrBdxhb8.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-CmwNWLQ3.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/zelvo-header-logo-Cz_kFOY-.png"), "image/png");
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

// The compiled-in table holds exactly the built interface, each file one window-22 stream.
TEST(EmbeddedTable, EveryEntryRoundTripsToItsBuiltFile) {
  // Each regular file under the built interface directory becomes a key: its relative path with
  // forward slashes and a leading slash.
  const fs::path dist = ZELVO_UI_DIST;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      on_disk.insert("/" + entry.path().lexically_relative(dist).generic_string());
    }
  }
  std::set<std::string> keys;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    keys.insert(std::string(asset.key));
    auto bytes = brotli_decompress(asset.compressed);
    ASSERT_TRUE(bytes) << asset.key;
    // substr(1) drops the key's leading slash so that it joins dist as a relative path.
    EXPECT_EQ(*bytes, read_file(dist / fs::path(asset.key.substr(1)))) << asset.key;
    EXPECT_EQ(declared_window_bits(asset.compressed), 22) << asset.key;
  }
  // Set equality catches both a built file missing from the table and a table entry with no file.
  EXPECT_EQ(keys, on_disk);
  EXPECT_TRUE(keys.contains("/index.html"));
  EXPECT_TRUE(keys.contains("/assets/index-JrBdxhb8.js"));
  EXPECT_TRUE(keys.contains("/assets/index-CmwNWLQ3.css"));
}

TEST(EmbeddedTable, PageSkeletonAndModuleAreServed) {
  const AssetSource source(embedded_assets());
  // The root, a path without a slash and an unknown page all get the skeleton, which must load the
  // module by its hashed name.
  for (std::string_view path : {"/", "index.html", "/some/page"}) {
    auto page = source.serve(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(page->bytes, read_file(fs::path(ZELVO_UI_DIST) / "index.html"));
    EXPECT_NE(page->bytes.find("src=\"/assets/index-JrBdxhb8.js\""), std::string::npos);
  }
  auto script = source.serve("/assets/index-JrBdxhb8.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript");
}
