/*
 * Table-driven checks of how the program's arguments become the paths of a job file and its PDF
 * under the spool folder. A row holds an argument list and either the two expected paths or none,
 * and the loop passes it to JobPaths::fromArguments while a log capture records what is reported.
 * A bad job or user refuses the whole result, whereas a bad PDF name only falls back to the name
 * made from the job, with an extra log line. The last test pins the exact text of the line that
 * lists the arguments.
 */
#include "base/JobPaths.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace {

struct Row {
    const char* name;
    QStringList arguments;
    // Without a value the row expects a refusal, and lastLogLine then doubles as the expected
    // error text.
    std::optional<JobPaths> expected;
    QString lastLogLine; // empty: only the "arguments => " line
};

const QString kSpool = QStringLiteral("/srv/spool/tolvopdf");

JobPaths paths(const QString& folder, const QString& pdf = {})
{
    return {kSpool + folder + "42.job", kSpool + folder + (pdf.isEmpty() ? QStringLiteral("42.pdf") : pdf)};
}

TEST(AppSetup, JobPathsFromTheArguments)
{
    const QString ignored = QStringLiteral("App setup: 忽略无效的PDF文件名：");
    const QString invalid = QStringLiteral("App setup: 任务ID或用户名无效：");
    const QString tooFew = QStringLiteral("App setup: 启动参数不足，需要任务ID和用户名");
    const Row rows[] = {
        {"job and user", {"tavimo", "42", "alice"}, paths("/alice/"), {}},
        {"fallback user with a space", {"tavimo", "42", "anonaymous users"}, paths("/anonaymous users/"), {}},
        // the backend's clash mend names the PDF it actually stored
        {"clash name", {"tavimo", "42", "alice", "Report-1.pdf"}, paths("/alice/", "Report-1.pdf"), {}},
        {"clash name with spaces", {"tavimo", "42", "alice", "Q3 Plan-2.pdf"}, paths("/alice/", "Q3 Plan-2.pdf"), {}},
        {"climbing clash name", {"tavimo", "42", "alice", "../x.pdf"}, paths("/alice/"), ignored + "../x.pdf"},
        {"absolute clash name", {"tavimo", "42", "alice", "/etc/passwd"}, paths("/alice/"), ignored + "/etc/passwd"},
        {"dot", {"tavimo", "42", "alice", "."}, paths("/alice/"), ignored + "."},
        {"dot dot", {"tavimo", "42", "alice", ".."}, paths("/alice/"), ignored + ".."},
        {"empty", {"tavimo", "42", "alice", ""}, paths("/alice/"), ignored},
        // names that cannot be one folder or file of the spool
        {"climbing user", {"tavimo", "42", "../bob"}, std::nullopt, invalid + R"(["42", "../bob"])"},
        {"climbing job", {"tavimo", "../../etc/x", "alice"}, std::nullopt, invalid + R"(["../../etc/x", "alice"])"},
        {"empty user", {"tavimo", "42", ""}, std::nullopt, invalid + R"(["42", ""])"},
        // too few
        {"job only", {"tavimo", "42"}, std::nullopt, tooFew},
        {"program only", {"tavimo"}, std::nullopt, tooFew},
        {"nothing", {}, std::nullopt, tooFew},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An ASSERT ends this row only.
        [&] {
            // Made anew for each row and before the call, so the line counts below start from
            // zero.
            test::LogCapture log;
            const Result<JobPaths> got = JobPaths::fromArguments(row.arguments, kSpool);
            // Must stop the row on a mismatch, because the branches below dereference both
            // optionals.
            ASSERT_EQ(got.value.has_value(), row.expected.has_value()) << row.name;
            if (got) {
                EXPECT_EQ(got.value->jobFilePath, row.expected->jobFilePath) << row.name;
                EXPECT_EQ(got.value->pdfFilePath, row.expected->pdfFilePath) << row.name;
                EXPECT_EQ(got.error, QString()) << row.name;
            } else {
                EXPECT_EQ(got.error, row.lastLogLine) << row.name;
            }
            const QStringList lines = log.messages();
            // The "empty" clash name still expects two lines: its lastLogLine is the bare prefix,
            // which is not empty.
            ASSERT_EQ(lines.size(), row.lastLogLine.isEmpty() ? 1 : 2) << row.name;
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("arguments => ["))) << row.name;
            if (!row.lastLogLine.isEmpty()) {
                EXPECT_EQ(lines[1], row.lastLogLine) << row.name;
            }
        }();
    }
}

TEST(AppSetup, ArgumentsLineListsEachArgumentQuoted)
{
    test::LogCapture log;
    JobPaths::fromArguments({"/opt/tolvo/pagewell/tavimo", "42", "anonaymous users"}, kSpool);
    // value(0) yields an empty string when nothing was logged, so the check fails instead of
    // indexing out of range.
    EXPECT_EQ(log.messages().value(0), R"(arguments => ["/opt/tolvo/pagewell/tavimo", "42", "anonaymous users"])");
}

} // namespace
