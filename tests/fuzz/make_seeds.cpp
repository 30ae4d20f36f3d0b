// Writes the fuzz target's seeds that are plain choices: every line of the
// table of choices, typed at a pipe and ended with CR LF, behind a header
// byte of 0 (no flags, no read sizes), one file each, into the given folder.
#include <cstdio>
#include <string>

#include "facts/program_facts.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  for (const facts::choice_row& row : facts::choice_table) {
    const std::string path = std::string(argv[1]) + "/table_" + row.name;
    const std::string seed = std::string(1, '\0') + std::string(row.line) + "\r\n";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(seed.data(), 1, seed.size(), file) != seed.size() ||
        std::fclose(file) != 0) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
