/*
 * Checks how a request path leads to a packed file, and that the file comes back unpacked with its
 * type and policy. The fixture compresses small texts at run time and lists them in a table; its
 * tests send paths through serve_asset and compare the answers. The last test hands streams
 * straight to brotli_decompress, because a damaged stream has to give no value rather than partial
 * text.
 */
#include "shell/embedded_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using quorvane::shell::AssetEntry;
using quorvane::shell::AssetTable;
using quorvane::shell::serve_asset;

namespace {

// size goes in as the capacity of the buffer and comes back as the number of bytes written. The
// resize then drops the unused tail, which would otherwise count as bytes after the stream.
std::vector<uint8_t> compress(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<uint8_t> out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

class AssetTableTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so the streams have to stand before
  // entries_, which uses them, and entries_ before table_.
  const std::vector<uint8_t> page_ = compress("<html>page</html>");
  const std::vector<uint8_t> script_ = compress("console.log(1)");
  const std::vector<uint8_t> docs_ = compress("<p>docs</p>");
  const std::vector<uint8_t> guide_ = compress("<p>guide</p>");
  const std::vector<uint8_t> logo_ = compress(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'));
  const std::vector<uint8_t> text_ = compress("spaced");
  // Half of a valid stream: its key is in the table, but unpacking it has to fail.
  const std::vector<uint8_t> broken_ = [] {
    auto bytes = compress(std::string(5000, 'z') + "tail");
    bytes.resize(bytes.size() / 2);
    return bytes;
  }();
  // Sorted by key, as the embedder writes them; the two logo keys share one stream.
  const std::vector<AssetEntry> entries_{
      {"/a b.txt", text_, "text/plain"},
      {"/assets/app.js", script_, "text/javascript"},
      {"/broken.css", broken_, "text/css"},
      {"/docs.html", docs_, "text/html", "default-src 'none'"},
      {"/guide/index.html", guide_, "text/html", "default-src 'none'; img-src data:"},
      {"/index.html", page_, "text/html", "default-src 'self'"},
      {"/logo.png", logo_, "image/png"},
      {"/old-logo.png", logo_, "image/png"},
  };
  const AssetTable table_{entries_};
};

TEST_F(AssetTableTest, RequestPathsFindTheirFileOrThePageWithItsOwnPolicy) {
  // A path may match a key directly, after %20 is decoded, with .html added or as a folder holding
  // index.html. Unknown paths get /index.html, so /docs/more is answered with the page and not
  // with /docs.html.
  const struct {
    const char* request;
    const char* key;     // nullptr: nothing served
    const char* policy;  // the document's own policy; "" for other files
  } cases[] = {
      {"", "/index.html", "default-src 'self'"},
      {"/", "/index.html", "default-src 'self'"},
      {"/index.html", "/index.html", "default-src 'self'"},
      {"/assets/app.js", "/assets/app.js", ""},
      {"/assets/app.js/", "/assets/app.js", ""},
      {"/docs", "/docs.html", "default-src 'none'"},
      {"/docs.html", "/docs.html", "default-src 'none'"},
      {"/guide", "/guide/index.html", "default-src 'none'; img-src data:"},
      {"/guide/", "/guide/index.html", "default-src 'none'; img-src data:"},
      {"/a%20b.txt", "/a b.txt", ""},
      {"/a%2", "/index.html", "default-src 'self'"},
      {"/settings/profile", "/index.html", "default-src 'self'"},
      {"/docs/more", "/index.html", "default-src 'self'"},
      {"/Index.html", "/index.html", "default-src 'self'"},
      {"/broken.css", nullptr, ""},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.request);
    const auto served = serve_asset(table_, entry.request);
    // A key that is found but cannot be unpacked serves nothing; it does not fall back to the page
    // as an unknown path does.
    if (entry.key == nullptr) {
      EXPECT_FALSE(served.has_value());
      continue;
    }
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, entry.key);
    EXPECT_EQ(served->policy, entry.policy);
    // Works because the HTML entries of this table are exactly the ones with a policy.
    EXPECT_EQ(served->is_html, *entry.policy != '\0');
  }
}

TEST_F(AssetTableTest, ServedFilesAreDecompressedWithTheirType) {
  const auto page = serve_asset(table_, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, "<html>page</html>");
  EXPECT_TRUE(page->is_html);
  const auto script = serve_asset(table_, "/assets/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->bytes, "console.log(1)");
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_FALSE(script->is_html);
  const auto logo = serve_asset(table_, "/logo.png");
  const auto old_logo = serve_asset(table_, "/old-logo.png");
  ASSERT_TRUE(logo && old_logo);
  EXPECT_EQ(logo->bytes, old_logo->bytes);
  // 8 bytes of PNG signature and 100 letters.
  EXPECT_EQ(logo->bytes.size(), 108u);
}

TEST(BrotliStreams, TruncatedOrTrailingBytesAreRejected) {
  auto stream = compress("hello");
  EXPECT_EQ(quorvane::shell::brotli_decompress(stream), "hello");
  auto trailing = stream;
  // A single byte too many is enough for a refusal, and so is a single byte too few.
  trailing.push_back(0);
  EXPECT_FALSE(quorvane::shell::brotli_decompress(trailing));
  stream.pop_back();
  EXPECT_FALSE(quorvane::shell::brotli_decompress(stream));
  EXPECT_FALSE(quorvane::shell::brotli_decompress({}));
}

}  // namespace
