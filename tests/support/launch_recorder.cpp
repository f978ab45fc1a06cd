// Stands in for the uploader (or for systemd-run) in tests: writes who it runs
// as, in which session, with which arguments, environment and descriptors, to
// <TOLVO_RECORD_DIR>/<pid>.rec, whole (written aside, then renamed); then
// says, as the uploader does once its window is up, that it is ready.
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/WindowReady.h"

extern char** environ;

int main(int argc, char* argv[]) {
  std::string text;
  auto line = [&text](const std::string& key, const std::string& value) {
    text += key + "=" + value + "\n";
  };
  line("uid", std::to_string(getuid()));
  line("euid", std::to_string(geteuid()));
  line("gid", std::to_string(getgid()));
  line("egid", std::to_string(getegid()));
  gid_t groups[256];
  const int n = getgroups(256, groups);
  std::string list;
  for (int i = 0; i < n; ++i) list += (i ? "," : "") + std::to_string(groups[i]);
  line("groups", list);
  line("sid", std::to_string(getsid(0)));
  line("pid", std::to_string(getpid()));
  const mode_t mask = umask(0);
  line("umask", std::to_string(mask));
  char cwd[4096];
  line("cwd", getcwd(cwd, sizeof cwd) ? cwd : "?");
  for (int i = 0; i < argc; ++i) line("arg", argv[i]);
  for (char** e = environ; *e; ++e) line("env", *e);
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* ent = readdir(d)) {
      const std::string name = ent->d_name;
      if (name == "." || name == ".." || std::atoi(name.c_str()) == dirfd(d)) continue;
      char target[4096];
      const ssize_t len = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
      line("fd" + name, len > 0 ? std::string(target, static_cast<size_t>(len)) : "?");
    }
    closedir(d);
  }

  const std::string base = std::string(TOLVO_RECORD_DIR) + "/" + std::to_string(getpid());
  FILE* f = std::fopen((base + ".tmp").c_str(), "w");
  if (!f) return 1;
  std::fwrite(text.data(), 1, text.size(), f);
  if (std::fclose(f) != 0) return 1;
  if (std::rename((base + ".tmp").c_str(), (base + ".rec").c_str()) != 0) return 1;
  tolvo::platform::announceWindowShown();
  return 0;
}
