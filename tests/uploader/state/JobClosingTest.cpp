// The window's closing: the job's files, ticket first.
#include "support/NetTest.h"

#include "state/MainState.h"
#include "state/Shutdown.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Closing the window when the ticket is already gone: the failure is logged,
// and the PDF is left, as only a deleted ticket lets the PDF go.
TEST(JobClosing, TicketAlreadyGoneLeavesThePdf)
{
    QTemporaryDir dir;
    const QString ticket = dir.filePath(QStringLiteral("42.job"));
    const QString pdf = dir.filePath(QStringLiteral("42.pdf"));
    write(pdf, "%PDF-1.4 kept");
    const QString before = NetTest::logText();

    EXPECT_FALSE(deleteJobFiles(ticket, pdf));
    EXPECT_EQ(readAll(pdf), "%PDF-1.4 kept");
    const QString logged = NetTest::logText().mid(before.size());
    const qsizetype at = logged.indexOf(QStringLiteral("清除Job文件失败："));
    ASSERT_GE(at, 0) << logged.toStdString();
    const QString reason = logged.mid(at).section(u'\n', 0, 0).mid(QStringLiteral("清除Job文件失败：").size());
    EXPECT_FALSE(reason.trimmed().isEmpty()) << "the reason is given";

    // Both there: both go, ticket first.
    write(ticket, "dmCopies:1\nname:x\nOthers:");
    EXPECT_TRUE(deleteJobFiles(ticket, pdf));
    EXPECT_FALSE(QFile::exists(ticket));
    EXPECT_FALSE(QFile::exists(pdf));
}

// The close quits once, after the files went, and also when they could not.
TEST(JobClosing, QuitsOnceAfterTheFiles)
{
    QTemporaryDir dir;
    const QString ticket = dir.filePath(QStringLiteral("7.job"));
    const QString pdf = dir.filePath(QStringLiteral("7.pdf"));
    MainState state{false};
    int quits = 0;
    bool filesGoneAtQuit = false;
    Shutdown shutdown({.state = state,
                       .quit = [&] {
                           ++quits;
                           filesGoneAtQuit = !QFile::exists(ticket) && !QFile::exists(pdf);
                       },
                       .jobFilePath = ticket,
                       .pdfFilePath = pdf});
    write(ticket, "dmCopies:1\nname:x\nOthers:");
    write(pdf, "%PDF-1.4");
    shutdown.closeJob();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(filesGoneAtQuit);

    shutdown.closeJob();  // nothing left to delete: still the quit
    EXPECT_EQ(quits, 2);
}

} // namespace
