// tolvo-seal: the steps the package's maintainer scripts take as root inside
// the spool and the uploaders' working root, where a shell could only act by
// path (Seal.h says why that is not enough).
//
//   tolvo-seal spool <spool folder>
//   tolvo-seal work-root <working root>
//
// Notes go to standard output, what is left as it is and errors to standard
// error; the status is 1 after an error, 2 for a wrong call.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Seal.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "spool") != 0 && std::strcmp(argv[1], "work-root") != 0)) {
    std::fprintf(stderr, "usage: %s spool <folder> | work-root <folder>\n", argc > 0 ? argv[0] : "tolvo-seal");
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "%s: runs as root, from the package's maintainer scripts\n", argv[0]);
    return 2;
  }
  ::umask(022);
  const tolvo::seal::Output output{STDOUT_FILENO, STDERR_FILENO};
  if (std::strcmp(argv[1], "spool") == 0) return tolvo::seal::sealSpool(argv[2], output);
  return tolvo::seal::sealWorkRoot(argv[2], output);
}
