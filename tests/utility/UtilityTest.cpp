#include "ContentView.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// The Chinese text in the face the utility puts first, set once the
// application object exists.
class CjkFont final : public ::testing::Environment {
public:
    void SetUp() override
    {
        QFont font = QApplication::font();
        font.setFamilies({QStringLiteral("Noto Sans CJK SC"), font.family()});
        QApplication::setFont(font);
    }
};
::testing::Environment* const kCjkFont = ::testing::AddGlobalTestEnvironment(new CjkFont);

// Stands in for the open command. Each call writes its own record at once
// (argument count, then each argument on a line), then holds on until the
// test lets it go, noting whether it was let go: a button that waited for
// its child would only come back after the hold had run out.
constexpr char kRecorder[] = R"(#!/bin/sh
dir=$(dirname "$0")
record=$(mktemp "$dir/call.XXXXXX")
{ printf '%s\n' "$#"; for a in "$@"; do printf '%s\n' "$a"; done; } > "$record.tmp"
mv "$record.tmp" "$record.txt"
i=0
while [ ! -e "$dir/release" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
if [ -e "$dir/release" ]; then echo released >> "$record.txt"; else echo held >> "$record.txt"; fi
)";

QStringList records(const QDir& dir)
{
    QStringList texts;
    for (const QString& name : dir.entryList({QStringLiteral("call.*.txt")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            texts << QString::fromUtf8(f.readAll());
    }
    return texts;
}

TEST(Utility, EveryClickStartsTheOpenCommandOnTheFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    const QString command = dir.filePath(QStringLiteral("open-recorder"));
    {
        QFile f(command);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kRecorder);
    }
    QFile::setPermissions(command, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TOLVO_OPEN_COMMAND", command.toUtf8());
    // A shell would run the substitution below in the children's folder.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(tmp.path());

    // Spaces, quotes and shell syntax reach the command as one plain argument.
    const QString folder = dir.filePath(QStringLiteral("Tolvo Page'well; $(touch pwned) `id`/"));
    ContentView view(folder, QStringLiteral(TOLVO_SOURCE_DIR "/images/printer.png"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QTest::mouseClick(view.button(), Qt::LeftButton);
    QTest::mouseClick(view.button(), Qt::LeftButton);
    // Both children run at once, so neither click waited for its child.
    ASSERT_TRUE(QTest::qWaitFor([&] { return records(dir).size() == 2; }, 20000)) << records(dir).size();
    QFile(dir.filePath(QStringLiteral("release"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList r = records(dir);
            return r.size() == 2 && r[0].endsWith(u'\n') && r[0].count(u'\n') == 3 && r[1].count(u'\n') == 3;
        },
        20000));

    for (const QString& record : records(dir))
        EXPECT_EQ(record, QStringLiteral("1\n") + folder + QStringLiteral("\nreleased\n"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("pwned"))));
    QDir::setCurrent(previous);
    qunsetenv("TOLVO_OPEN_COMMAND");
}

TEST(Utility, ColumnWithThePictureOrAnEmptyPlace)
{
    ContentView with(QStringLiteral("/opt/tolvo/pagewell/"), QStringLiteral(TOLVO_SOURCE_DIR "/images/printer.png"));
    ContentView without(QStringLiteral("/opt/tolvo/pagewell/"), QStringLiteral("/nonexistent/printer.png"));
    for (ContentView* view : {&with, &without}) {
        SCOPED_TRACE(view == &with ? "with the picture" : "without it");
        // An ASSERT ends this row only.
        [&] {
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
            EXPECT_EQ(view->size(), QSize(250, 230));
            EXPECT_EQ(view->button()->text(), QStringLiteral("打开 Uninstall script"));
            // The button sits below the picture, both centred in the column.
            EXPECT_GE(view->button()->y(), view->picture()->geometry().bottom());
            EXPECT_LE(std::abs(view->button()->geometry().center().x() - 125), 1);
        }();
    }
    EXPECT_EQ(with.picture()->pixmap().size(), QSize(128, 128)) << "natural size";
    EXPECT_TRUE(without.picture()->pixmap().isNull());

    QApplication::processEvents();
    const QString dir = QStringLiteral(TOLVO_BINARY_DIR "/test-artifacts/utility");
    QDir().mkpath(dir);
    for (auto [view, name] : {std::pair{&with, "utility"}, std::pair{&without, "utility-picture-missing"}}) {
        const QString path = dir + u'/' + QString::fromLatin1(name) + QStringLiteral(".png");
        view->grab().save(path);
        std::printf("screenshot: %s\n", qPrintable(path));
    }
}

} // namespace
