#pragma once
// What the package's maintainer scripts do as root inside the spool and the
// uploaders' working root. Both hold folders that accounts own (and, as an
// earlier version left them, folders open to every account), so every step
// goes through descriptors of folders that only root can change: a name is
// opened without following a link, created or renamed in one step that never
// replaces anything, and its owner and mode are set on what was opened.

#include <string>

namespace tolvo::seal {

// Where the lines go: notes on out, what is left as it is on err.
struct Output {
  int out;
  int err;
};

// The spool: made root's 0755, or, when it is root's already, set to that;
// the folder that earlier versions shared between all jobs without an
// account (open to all, its PDFs readable by all) is removed. 0, or 1 after
// an error line.
int sealSpool(const std::string& spool, const Output& output);

// The working root with its logs/ and configs/: made root's 0755, or set to
// that when they are root's already. Then, inside a working root that passed,
// the machine-wide .deviceId of earlier versions goes, and, inside a configs/
// that passed, a remembered login that an earlier version kept in
// configs/app_configs.json moves into configs/<owner uid>/. What is not
// root's is left as it is, with one line. 0, or 1 after an error line.
int sealWorkRoot(const std::string& workRoot, const Output& output);

}  // namespace tolvo::seal
