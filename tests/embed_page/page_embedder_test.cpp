/*
 * Checks the path of the web page from a built folder to the bytes the program serves. One part
 * runs collect_page on the fixture folder and unpacks each result with brotli_decode to compare it
 * with the file on disk; another gives it small temporary folders that it must refuse with a
 * telling error. The last part goes through the table generated from the same fixture at build
 * time, so fixture, expected types and generated table have to change together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "config/embedded_assets.hpp"
#include "page_embedder.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tesmera::tools::brotli_decode;
using tesmera::tools::collect_page;
using tesmera::tools::content_type_for;

namespace {

// A file that cannot be opened reads as an empty string, so a wrong name shows up as a difference
// in content, not as an error of its own.
std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is a temporary that closes at the end of its statement, so the bytes are on file
// before collect_page looks.
void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

} // namespace

TEST(PageEmbedder, EveryFileDecompressesToItsOwnBytes) {
  auto files = collect_page(FIXTURE_DIST);
  ASSERT_TRUE(files) << files.error();
  std::map<std::string, std::string> types;
  for (const auto& f : *files) {
    // The page paths start with "/". Joined as they are, they would replace the fixture folder
    // instead of extending it, so the first character is cut off.
    auto original = read_bytes(fs::path(FIXTURE_DIST) / f.path.substr(1));
    EXPECT_EQ(f.size, original.size()) << f.path;
    EXPECT_EQ(brotli_decode(f.compressed, f.size), original) << f.path;
    types[f.path] = f.content_type;
  }
  // Comparing whole maps also catches a file left out or one too many. The upper-case name keeps
  // its case in the path, though its type is found without regard to case.
  EXPECT_EQ(types, (std::map<std::string, std::string>{
                       {"/assets/Index-Y2.CSS", "text/css; charset=utf-8"},
                       {"/assets/index-x1.js", "text/javascript; charset=utf-8"},
                       {"/assets/pixel.png", "image/png"},
                       {"/index.html", "text/html; charset=utf-8"},
                       {"/licenses/empty-MIT.txt", "text/plain; charset=utf-8"},
                   }));
}

TEST(PageEmbedder, RefusesWhatItCannotServe) {
  struct Case {
    const char* name;
    std::string extra; // file added to a page with an index
    bool index = true;
    const char* expected; // part of the error text
  };
  const Case cases[] = {
      {"unknown extension", "assets/data.bin", true, "no content type for /assets/data.bin"},
      {"no extension", "LICENSE", true, "no content type for /LICENSE"},
      {"no index", "assets/a.js", false, "no index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tesmera::testing::TempDir dir;
    if (c.index)
      write_bytes(dir / "index.html", "<!doctype html>");
    write_bytes(dir / c.extra, "x");
    auto files = collect_page(dir.path());
    // The error may only be read from a failed result, so an unexpected success must end the test
    // here.
    ASSERT_FALSE(files);
    EXPECT_NE(files.error().find(c.expected), std::string::npos) << files.error();
  }
}

TEST(PageEmbedder, ContentTypeIgnoresCaseAndNeedsAnExtension) {
  EXPECT_EQ(content_type_for("/a/B.WOFF2"), "font/woff2");
  // The dot belongs to the folder "a.b"; only one in the last path component starts an extension.
  EXPECT_EQ(content_type_for("/a.b/c"), std::nullopt);
  EXPECT_EQ(content_type_for("/x.webp"), "image/webp");
}

// The table generated from the fixture at build time, as the program's page scheme reads it.
TEST(PageEmbedder, GeneratedTableServesTheFixture) {
  const tesmera::config::EmbeddedAssetTable table(tesmera::config::page_assets());
  const auto index = read_bytes(fs::path(FIXTURE_DIST) / "index.html");
  struct Case {
    const char* request;
    const char* file; // nullptr: not found
    const char* type;
  };
  // "/" stands for the index and a query is ignored, while a folder and a path with ".." are
  // simply not found.
  const Case cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/index.html?x=1", "index.html", "text/html; charset=utf-8"},
      {"/assets/pixel.png", "assets/pixel.png", "image/png"},
      {"/assets/Index-Y2.CSS", "assets/Index-Y2.CSS", "text/css; charset=utf-8"},
      {"/licenses/empty-MIT.txt", "licenses/empty-MIT.txt", "text/plain; charset=utf-8"},
      {"/missing.js", nullptr, nullptr},
      {"/assets", nullptr, nullptr},
      {"/../index.html", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto found = table.lookup(c.request);
    if (!c.file) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    // Two layers: the outer one says whether the path is in the table, the inner one whether its
    // content could be produced.
    ASSERT_TRUE(*found) << found->error();
    EXPECT_EQ((*found)->bytes, read_bytes(fs::path(FIXTURE_DIST) / c.file));
    EXPECT_EQ((*found)->mime_type, c.type);
  }
  EXPECT_EQ(table.assets().size(), 5u);
}
