#pragma once
// A rename that never replaces what stands at the new name: the check and the
// move are one step, so nobody can slip a file in between.

namespace tolvo::platform {

// Renames from (in fromDir) to to (in toDir), both relative to open folders,
// and fails with EEXIST when to exists. 0, or -1 with errno set.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);

}  // namespace tolvo::platform
