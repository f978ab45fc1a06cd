/*
 * Checks how a print job's ticket file becomes a PrintJobInfo. parseKeyValues splits the ticket
 * into key:value lines, parseOptions splits the value of Others into name=value options, and parse
 * does both for a file and derives the job name and the single or double-sided flag. The two
 * splitting steps are tested on strings alone; parse is tested on files written to a temporary
 * folder, with the log captured in the last case to see both maps and a read error.
 */
#include "base/PrintJobParser.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <vector>

namespace {

using Map = QMap<QString, QString>;

// Serves both splitting steps, as each turns one string into a map.
struct MapRow {
    const char* name;
    QString input;
    Map expected;
};

// Only the first colon separates, so name:Q3:Plan: final gives Q3:Plan: final.
TEST(PrintJobParser, ParseKeyValues)
{
    // Nothing after the colon gives no entry, but blanks alone give an entry with an empty value.
    // Code that reads the map has to allow for both.
    const MapRow rows[] = {
        {"three lines", "dmCopies:2\nname:Report\nOthers:sides=one-sided",
         {{"dmCopies", "2"}, {"name", "Report"}, {"Others", "sides=one-sided"}}},
        {"empty value gives no entry", "dmCopies:1\nname:\nOthers:a=b", {{"dmCopies", "1"}, {"Others", "a=b"}}},
        {"value keeps its colons", "name:Q3:Plan: final", {{"name", "Q3:Plan: final"}}},
        {"spaces and tabs trimmed", "name: \t Report \t", {{"name", "Report"}}},
        {"blank value only spaces", "name:   \nOthers:x=y", {{"name", ""}, {"Others", "x=y"}}},
        {"carriage return is no blank", "name:Report\r", {{"name", "Report\r"}}},
        {"later key wins", "name:a\nname:b", {{"name", "b"}}},
        {"unicode word key", QStringLiteral(u"名字:报告"), {{QStringLiteral(u"名字"), QStringLiteral(u"报告")}}},
        {"key is the word run before the colon", "my key:v", {{"key", "v"}}},
        {"no colon", "just text", {}},
        {"empty", "", {}},
    };
    for (const MapRow& row : rows)
        EXPECT_EQ(PrintJobParser::parseKeyValues(row.input), row.expected) << row.name;
}

// Options are separated by runs of spaces, and a space within a value is written with a backslash
// before it.
TEST(PrintJobParser, ParseOptions)
{
    // The first = after the name separates: a==b gives a the value =b, while leading ones are
    // skipped, so ==a=b gives a the value b. Without a name or a value there is no entry.
    const MapRow rows[] = {
        {"two options", "sides=one-sided media=A4", {{"sides", "one-sided"}, {"media", "A4"}}},
        {"escaped space kept in value", R"(com.apple.print.JobInfo.PMJobName=Report\ Q3)",
         {{"com.apple.print.JobInfo.PMJobName", "Report Q3"}}},
        {"repeated spaces", "  a=1   b=2 ", {{"a", "1"}, {"b", "2"}}},
        {"first = separates", "a=b=c", {{"a", "b=c"}}},
        {"double =", "a==b", {{"a", "=b"}}},
        {"leading = skipped", "==a=b", {{"a", "b"}}},
        {"no = ignored", "collate", {}},
        {"empty value ignored", "a=", {}},
        {"empty name ignored", "=", {}},
        {"later wins", "sides=two-sided-long-edge sides=one-sided", {{"sides", "one-sided"}}},
        {"escaped space in name left alone", R"(my\ name=x)", {{"my", "||=name=x"}}},
        {"empty", "", {}},
    };
    for (const MapRow& row : rows)
        EXPECT_EQ(PrintJobParser::parseOptions(row.input), row.expected) << row.name;
}

// One ticket file's bytes and what parse must make of them. Bytes, not a string, as one row is not
// valid UTF-8.
struct TicketRow {
    const char* name;
    QByteArray ticket;
    // Unset means that the ticket gives no usable name, which includes a name line that is empty
    // or only blanks.
    std::optional<QString> jobName;
    bool isDouble;
};

// Covers the choice between sources that may both be present: PMJobName before the name line, and
// sides before Duplex, whichever comes first in the text.
TEST(PrintJobParser, ParseTicketFile)
{
    // Once Others has options, the job is double-sided unless they say otherwise: sides=one-sided
    // gives single, and without sides Duplex=None does. So PageSize=A4 alone gives double, and so
    // does One-Sided, as another spelling is just another value. Without Others, or with an empty
    // one, the default record's flag stays and the job is single-sided: dmCopies:2 gives false. A
    // name line still counts then, but bytes that are not UTF-8 lose the whole ticket, the name
    // included.
    const TicketRow rows[] = {
        // The job name: PMJobName (macOS) first, then the "name" line (Linux
        // never sets PMJobName; the backend writes the job's title there).
        {"PMJobName wins over the name line",
         "dmCopies:2\nname:Report\nOthers:sides=one-sided com.apple.print.JobInfo.PMJobName=Report\\ Q3",
         QStringLiteral("Report Q3"), false},
        {"PMJobName without a name line", "dmCopies:1\nOthers:com.apple.print.JobInfo.PMJobName=Report", QStringLiteral("Report"),
         true},
        {"no PMJobName: the name line",
         "dmCopies:1\nname:Quarterly Report\nOthers:job-uuid=urn:uuid:1 job-originating-host-name=localhost sides=one-sided",
         QStringLiteral("Quarterly Report"), false},
        {"name line keeps its colons", "dmCopies:1\nname:Q3:Plan\nOthers:sides=one-sided", QStringLiteral("Q3:Plan"), false},
        {"empty name line: no name", "dmCopies:1\nname:\nOthers:sides=one-sided", std::nullopt, false},
        {"blank name line: no name", "dmCopies:1\nname: \t \nOthers:sides=one-sided", std::nullopt, false},
        {"no name line: no name", "dmCopies:1\nOthers:sides=one-sided", std::nullopt, false},
        {"name key case-sensitive", "dmCopies:1\nName:Report\nOthers:sides=one-sided", std::nullopt, false},
        {"name line without Others: default flags", "dmCopies:2\nname:Report", QStringLiteral("Report"), false},
        {"name line with empty Others: default flags", "dmCopies:1\nname:Untitled\nOthers:", QStringLiteral("Untitled"), false},

        // Sides.
        {"other sides value: double", "dmCopies:1\nname:x\nOthers:sides=two-sided-long-edge", QStringLiteral("x"), true},
        {"two sides: later decides", "Others:sides=one-sided sides=two-sided-short-edge", std::nullopt, true},
        {"sides value case-sensitive", "Others:sides=One-Sided", std::nullopt, true},
        {"sides key case-sensitive", "Others:Sides=one-sided", std::nullopt, true},

        // The PPD's Duplex, which desktop dialogs send instead of sides.
        {"Duplex None: single", "Others:Duplex=None", std::nullopt, false},
        {"Duplex long edge: double", "Others:Duplex=DuplexNoTumble", std::nullopt, true},
        {"Duplex short edge: double", "Others:Duplex=DuplexTumble", std::nullopt, true},
        {"Duplex value case-sensitive", "Others:Duplex=none", std::nullopt, true},
        {"Duplex key case-sensitive", "Others:duplex=None", std::nullopt, true},
        {"sides decides over Duplex: double", "Others:Duplex=None sides=two-sided-long-edge", std::nullopt, true},
        {"sides decides over Duplex: single", "Others:sides=one-sided Duplex=DuplexTumble", std::nullopt, false},
        {"as cupsd passes a dialog's job", "dmCopies:1\nname:Brief\nOthers:PageSize=A4 Duplex=None job-uuid=urn:uuid:1",
         QStringLiteral("Brief"), false},
        {"neither: double", "Others:PageSize=A4", std::nullopt, true},

        // Tickets that give the default record.
        {"no Others, no name: default", "dmCopies:2", std::nullopt, false},
        {"Others key case-sensitive: default", "others:sides=one-sided", std::nullopt, false},
        {"not UTF-8: default", "dmCopies:1\nname:Report\nOthers:sides=one-sided\xff\xfe", std::nullopt, false},
    };
    QTemporaryDir dir;
    for (const TicketRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes the same file again, so the result can only come from the content, not
        // from the file's name.
        const QString path = dir.filePath(QStringLiteral("42.job"));
        test::writeBytes(path, row.ticket);
        const PrintJobInfo info = PrintJobParser::parse(path);
        EXPECT_EQ(info.jobName, row.jobName);
        EXPECT_EQ(info.isDouble, row.isDouble);
        // Holds for every row, as no ticket here asks for colour.
        EXPECT_FALSE(info.isColour);
    }
}

// Two calls: a good ticket logs its two maps, a missing file logs one error and still gives a
// usable record.
TEST(PrintJobParser, LogsTheMapsAndTheReadError)
{
    // Made before the first parse, so that no line is missed.
    test::LogCapture log;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("7.job"));
    test::writeBytes(path, "dmCopies:1\nOthers:sides=one-sided");
    PrintJobParser::parse(path);
    // A file that cannot be read gives the default record: no name and single-sided.
    const PrintJobInfo missing = PrintJobParser::parse(dir.filePath(QStringLiteral("missing.job")));
    EXPECT_FALSE(missing.jobName);
    EXPECT_FALSE(missing.isDouble);

    const QStringList lines = log.messages();
    // An ASSERT, as the lines below index the list: two from the good ticket, one from the missing
    // file.
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    // A QMap is sorted by key, and upper-case letters come before lower-case ones, so Others
    // stands before dmCopies although the ticket has them the other way round.
    EXPECT_EQ(lines[0], R"(jobMap => ["Others": "sides=one-sided", "dmCopies": "1"])");
    EXPECT_EQ(lines[1], R"(othersMap => ["sides": "one-sided"])");
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("PrintJobParser 解析Job信息 异常："))) << lines[2].toStdString();
    // Longer than the prefix alone, so some reason follows it; its wording is left open.
    EXPECT_GT(lines[2].size(), QStringLiteral("PrintJobParser 解析Job信息 异常：").size());
}

} // namespace
