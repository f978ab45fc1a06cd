// What the backend writes and the uploader reads, as the one header names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/JobContract.h"

using namespace tolvo::contract;

namespace {

TEST(JobContract, SpoolNames) {
  EXPECT_EQ(userFolder("/var/spool/tolvopdf", "alice"), "/var/spool/tolvopdf/alice");
  EXPECT_EQ(pdfName("42"), "42.pdf");
  EXPECT_EQ(ticketName("42"), "42.job");
  EXPECT_EQ(clashPdfName("Report", 1), "Report-1.pdf");
  // A colon in the title passes into the file name unchanged; the clash number follows a dash,
  // before the extension.
  EXPECT_EQ(clashPdfName("Q3:Plan", 12), "Q3:Plan-12.pdf");
}

// Spelled out as literals, so changing a constant in the header fails here. Together they form
// ticket lines such as dmCopies:1 followed by a newline.
TEST(JobContract, TicketKeys) {
  EXPECT_STREQ(kCopiesKey, "dmCopies");
  EXPECT_STREQ(kNameKey, "name");
  EXPECT_STREQ(kOptionsKey, "Others");
  EXPECT_EQ(kKeySeparator, ':');
  EXPECT_EQ(kLineEnd, '\n');
}

TEST(JobContract, LaunchArgumentsInTheirOrder) {
  using Args = std::vector<std::string>;
  // Without a clash name the list stops at two entries, with no empty third one.
  EXPECT_EQ(uploaderArguments("42", "alice"), (Args{"42", "alice"}));
  EXPECT_EQ(uploaderArguments("42", "alice", "Report-1.pdf"), (Args{"42", "alice", "Report-1.pdf"}));
  // The indices are those of the uploader's argv, whose 0 is the program.
  Args argv{"tavimo"};
  // Behind the program's name each argument moves up by one: the job id from 0 to 1, the user from
  // 1 to 2.
  for (const std::string& a : uploaderArguments("42", "alice", "Report-1.pdf")) argv.push_back(a);
  EXPECT_EQ(argv[kJobIdArgument], "42");
  EXPECT_EQ(argv[kUserArgument], "alice");
  EXPECT_EQ(argv[kPdfNameArgument], "Report-1.pdf");
  // A count that includes the program: the user sits at index 2, so at least 3, the PDF name being
  // optional.
  EXPECT_EQ(kLeastArguments, kUserArgument + 1);
}

TEST(JobContract, WorkingRootLayout) {
  EXPECT_STREQ(kWorkRootName, "QORVPrint");
  EXPECT_STREQ(kConfigsFolder, "configs");
  EXPECT_STREQ(kLogsFolder, "logs");
  EXPECT_EQ(accountFolderName(1000), "1000");
}

}  // namespace
