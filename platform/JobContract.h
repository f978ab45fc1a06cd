#pragma once
// What the backend (root, plain POSIX) and the uploader (the printing
// account, Qt) must agree on, in one place for both: neither side may change
// a name, a key or an order alone. The package takes the working root's name
// from the same build setting.

#include <sys/types.h>

#include <string>
#include <vector>

#include "BuildSettings.h"

namespace tolvo::contract {

// The spool: <spool>/<user>/<job>.pdf and <spool>/<user>/<job>.job, where
// <user> is the account's name and <job> the print system's job number. After
// a name clash the PDF is "<job name>-<n>.pdf" (n from 1) and the ticket keeps
// its name.
inline constexpr char kPdfSuffix[] = ".pdf";
inline constexpr char kTicketSuffix[] = ".job";

inline std::string userFolder(const std::string& spool, const std::string& user) { return spool + "/" + user; }
inline std::string pdfName(const std::string& jobId) { return jobId + kPdfSuffix; }
inline std::string ticketName(const std::string& jobId) { return jobId + kTicketSuffix; }
inline std::string clashPdfName(const std::string& jobName, long long n) {
  return jobName + "-" + std::to_string(n) + kPdfSuffix;
}

// The ticket: three "<key>:<value>" lines in this order, UTF-8, the last
// without a line end: the copies, the job's name, the print system's options.
inline constexpr char kCopiesKey[] = "dmCopies";
inline constexpr char kNameKey[] = "name";
inline constexpr char kOptionsKey[] = "Others";
inline constexpr char kKeySeparator = ':';
inline constexpr char kLineEnd = '\n';

// The uploader's command line: <program> <job id> <user> [<pdf name>]; the
// PDF's name only after a clash, as the bare file name in the user's folder.
inline constexpr int kJobIdArgument = 1;
inline constexpr int kUserArgument = 2;
inline constexpr int kPdfNameArgument = 3;
// The program and the two that are always there.
inline constexpr int kLeastArguments = 3;

// The arguments after the program, in their order.
inline std::vector<std::string> uploaderArguments(const std::string& jobId, const std::string& user,
                                                  const std::string& clashPdfName = {}) {
  std::vector<std::string> args{jobId, user};
  if (!clashPdfName.empty()) args.push_back(clashPdfName);
  return args;
}

// The uploaders' working root, <data folder>/<kWorkRootName>: root's, with
// the shared folders configs/ and logs/ (root's too), in each of which every
// account has its own folder named by its numeric user id.
inline constexpr char kWorkRootName[] = TOLVO_WORK_ROOT_NAME;
inline constexpr char kConfigsFolder[] = "configs";
inline constexpr char kLogsFolder[] = "logs";

inline std::string accountFolderName(uid_t uid) { return std::to_string(uid); }

}  // namespace tolvo::contract
