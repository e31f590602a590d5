// tesmera-embed-page DIST OUTPUT.cpp: writes the embedded file table of the built page.
#include <cstdio>
#include <fstream>

#include "page_embedder.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tesmera-embed-page DIST OUTPUT.cpp\n");
    return 2;
  }
  auto files = tesmera::tools::collect_page(argv[1]);
  if (!files) {
    std::fprintf(stderr, "tesmera-embed-page: %s\n", files.error().c_str());
    return 1;
  }
  std::string source = tesmera::tools::render_table_source(*files);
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
