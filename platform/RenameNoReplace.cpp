/*
 * Leaves the existence check to the kernel, in the same call as the rename, on macOS and Linux.
 */
#include "platform/RenameNoReplace.h"

#include <fcntl.h>
#include <stdio.h>

namespace tolvo::platform {

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
#ifdef __APPLE__
  return ::renameatx_np(fromDir, from, toDir, to, RENAME_EXCL);
#else
  return ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
#endif
}

}  // namespace tolvo::platform
