/*
 * Makes one fstatat of a name, relative to an open folder, into a short phrase giving its kind and
 * numeric owner.
 */
#include "platform/WhatStandsAt.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tolvo::platform {

std::string whatStandsAt(int dir, const std::string& name) {
  struct stat st{};
  // Without AT_SYMLINK_NOFOLLOW a link would show its target's kind and owner, and a dangling one
  // would read as gone.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "gone meanwhile";
  const char* kind = S_ISLNK(st.st_mode)   ? "a link"
                     : S_ISDIR(st.st_mode) ? "a folder"
                     : S_ISREG(st.st_mode) ? "a file"
                                           : "a special file";
  return std::string(kind) + " of uid " + std::to_string(st.st_uid);
}

}  // namespace tolvo::platform
