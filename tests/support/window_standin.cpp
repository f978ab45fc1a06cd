// Stands in for the uploader in the launcher's tests of the window's word:
// what it does is its first argument.
//   ready    says its window is shown (as the uploader does), then lives on
//            for a second, writing to standard error now and then
//   complain writes its own line, a marked warning and a marked fatal error
//            to standard error and exits with status 3
//   plain    writes two unmarked lines and exits with status 3
//   quiet    exits with status 4 and says nothing
//   silent   never says anything and sleeps for a minute
//   closes   closes the descriptor for the word unasked, then sleeps
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/WindowReady.h"

int main(int argc, char* argv[]) {
  const char* what = argc > 1 ? argv[1] : "";
  if (std::strcmp(what, "ready") == 0) {
    tolvo::platform::announceWindowShown();
    // Standard error went to /dev/null with the word: the launcher no
    // longer reads it, and writing must not kill us.
    for (int i = 0; i < 10; ++i) {
      std::fputs("still here\n", stderr);
      ::usleep(100000);
    }
    return 0;
  }
  if (std::strcmp(what, "complain") == 0) {
    // Its own line first, then the marked warning that says why.
    std::fputs("\n  stand-in: log folder unusable\n<4>stand-in: could not connect to display :99  \n<2>fatal\n",
               stderr);
    return 3;
  }
  if (std::strcmp(what, "plain") == 0) {
    std::fputs("<6>stand-in: first\nstand-in: second\n", stderr);
    return 3;
  }
  if (std::strcmp(what, "quiet") == 0) return 4;
  if (std::strcmp(what, "closes") == 0) ::close(3);
  ::sleep(60);
  return 0;
}
