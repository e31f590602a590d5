// Run by `cmake --install`: prints the Exec line's program word for the installed program, in
// the form the updater writes, or why no desktop entry can start a program at that path (exit
// code 1), so that such a prefix is refused before anything is installed.
#include <cstdio>

#include "shell/desktop_entry_exec.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PROGRAM\n", argc > 0 ? argv[0] : "tesmera-desktop-entry");
    return 2;
  }
  const auto word = tesmera::shell::desktop_entry_program(argv[1]);
  if (!word) {
    std::fprintf(stderr, "%s\n", word.error().c_str());
    return 1;
  }
  std::printf("%s\n", word->c_str());
  return 0;
}
