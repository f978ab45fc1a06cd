// The Linux systemd road: the program as a notify-type transient service of
// the user's own user manager, which holds the desktop session's display.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/LinuxSessionLauncher.h"
#include "platform/Spawn.h"

namespace tolvo::platform {

using std::chrono::milliseconds;

namespace {

// The program's complaint among its journal entries (journalctl --output
// verbose): the first message of warning priority or worse, else its first
// message. Its ordinary output comes first and at info priority.
std::string complaintIn(const std::string& verbose) {
  std::string first, message;
  int priority = 6;
  bool inEntry = false;
  const auto endEntry = [&]() -> bool {
    if (inEntry && !message.empty()) {
      if (first.empty()) first = message;
      if (priority <= 4) return true;
    }
    message.clear();
    priority = 6;
    return false;
  };
  size_t at = 0;
  while (at <= verbose.size()) {
    size_t end = verbose.find('\n', at);
    if (end == std::string::npos) end = verbose.size();
    const std::string line = verbose.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] != ' ') {  // an entry's heading: its time and cursor
      if (endEntry()) return firstLine(message);
      inEntry = true;
      continue;
    }
    const size_t key = line.find_first_not_of(' ');
    if (line.compare(key, 8, "MESSAGE=") == 0) message = firstLine(line.substr(key + 8));
    if (line.compare(key, 9, "PRIORITY=") == 0) priority = std::atoi(line.c_str() + key + 9);
  }
  if (endEntry()) return message;
  return first;
}

// A name of our own, so that the program's lines can be found in the
// journal afterwards: no two backends run with one pid at once, and the
// clock keeps apart two runs of the same pid.
std::string ownUnitName() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long stamp = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  return "tavimo-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + ".service";
}

// The unit's complaint in the user's journal, which takes the program's last
// lines a moment after its end; empty when there is none within 2 s.
std::string journalComplaint(const std::string& journalctl, uid_t uid, const std::string& unit) {
  std::string line;
  const SteadyClock::time_point until = SteadyClock::now() + milliseconds(2000);
  while (line.empty() && !journalctl.empty()) {
    const Finished journal =
        runToEnd({journalctl, "--no-pager", "--quiet", "--output=verbose", "_UID=" + std::to_string(uid),
                  "_SYSTEMD_USER_UNIT=" + unit},
                 helperEnvironment(), milliseconds(3000));
    line = complaintIn(journal.out);
    if (!journal.spawned || SteadyClock::now() >= until) break;
    if (line.empty()) ::usleep(100000);
  }
  return line;
}

}  // namespace

std::string literalForManager(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '$') out += '$';
  }
  return out;
}

std::vector<std::string> systemdRunArgv(const std::string& systemdRun, const std::string& userName,
                                        const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& unit, milliseconds startTimeout) {
  std::vector<std::string> argv{systemdRun, "--user", "--machine=" + userName + "@.host", "--collect"};
  if (unit.empty()) {
    argv.emplace_back("--quiet");
  } else {
    // Without --no-block systemd-run waits for the start job, which for a
    // notify-type service ends with the program's READY=1. A program that
    // outlives its start bound is stopped, and must go within seconds. Not
    // quiet: what became of the job is said only then.
    argv.insert(argv.end(), {"--unit=" + unit, "--property=Type=notify",
                             "--property=TimeoutStartSec=" + std::to_string(startTimeout.count()) + "ms",
                             "--property=TimeoutStopSec=5s"});
  }
  argv.emplace_back("--");
  // The manager expands $VAR and ${VAR} in a transient unit's command line
  // (a job titled "${HOME}" would name another PDF); "$$" is its literal "$".
  // systemd 254 and later also take --expand-environment=no, which 252 does
  // not know, while doubling means the same to both.
  argv.push_back(literalForManager(program));
  for (const std::string& arg : args) argv.push_back(literalForManager(arg));
  return argv;
}

bool hasUserManager(uid_t uid, const std::string& runRoot) {
  // --machine=<user>@.host goes through the system manager to the user's own
  // one; both must be there, or systemd-run fails after we stopped watching.
  return isKind(runRoot + "/systemd/system", S_IFDIR) &&
         isKind(runRoot + "/user/" + std::to_string(uid) + "/systemd/private", S_IFSOCK);
}

LaunchResult LinuxSessionLauncher::launchInManager(const SessionUser& user, const std::string& program,
                                                   const std::vector<std::string>& args) const {
  // systemd-run to its end: systemd's own bound, its stop of the program and
  // a margin.
  const std::string unit = ownUnitName();
  const SteadyClock::time_point started = SteadyClock::now();
  const milliseconds bound = m_readyTimeout + milliseconds(10000);
  const Finished run = runToEnd(systemdRunArgv(m_systemdRun, user.name, program, args, unit, m_readyTimeout),
                                helperEnvironment(), bound);
  if (!run.spawned) return {false, -1, errorText(m_systemdRun.c_str(), run.spawnError)};
  if (!run.ended)
    return {false, -1, m_systemdRun + " did not return within " + secondsText(bound) + " s"};
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return {true, -1, {}};

  // "Running as unit: <unit>", "Job for <unit> failed ...": the unit was
  // made, so the program ran; anything else is systemd-run failing on its
  // own (no bus, no manager).
  const size_t job = run.err.find("Job for " + unit);
  const std::string said = firstLine(job == std::string::npos ? run.err : run.err.substr(job));
  if (run.err.find(unit) == std::string::npos) {
    if (said.empty())
      return {false, -1, m_systemdRun + " failed with status " +
                             std::to_string(WIFEXITED(run.status) ? WEXITSTATUS(run.status) : run.status)};
    return {false, -1, m_systemdRun + ": " + said};
  }

  // The program ran and did not say it: silent past the bound, or ended.
  LaunchResult r{false, -1, {}, false, true};
  if (run.err.find("timeout") != std::string::npos || SteadyClock::now() - started >= m_readyTimeout) {
    r.error = "it did not say within " + secondsText(m_readyTimeout) + " s that its window is shown";
    return r;
  }
  const std::string line = journalComplaint(m_journalctl, user.uid, unit);
  r.error = "it ended before its window was shown: " + (line.empty() ? said : line);
  return r;
}

}  // namespace tolvo::platform
