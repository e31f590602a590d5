// tesmera-embed-page DIST OUTPUT.cpp [FUNCTION]: writes the embedded file table of the built
// page, answered by tesmera::config::FUNCTION() (page_assets unless given).
#include <cstdio>
#include <fstream>

#include "page_embedder.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: tesmera-embed-page DIST OUTPUT.cpp [FUNCTION]\n");
    return 2;
  }
  auto files = tesmera::tools::collect_page(argv[1]);
  if (!files) {
    std::fprintf(stderr, "tesmera-embed-page: %s\n", files.error().c_str());
    return 1;
  }
  std::string source =
      tesmera::tools::render_table_source(*files, argc == 4 ? argv[3] : "page_assets");
  std::string temp = std::string(argv[2]) + ".tmp";
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  out << source;
  out.close();
  if (!out || std::rename(temp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "tesmera-embed-page: cannot write %s\n", argv[2]);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
