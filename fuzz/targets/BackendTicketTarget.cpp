/*
 * Carries one input along the whole path of a print ticket: three cleaned strings become a ticket,
 * the ticket goes into a file, and PrintJobParser reads the file back. The checks follow that
 * order because later ones rest on earlier ones. Only values without line breaks leave each ticket
 * line comparable with the string it came from.
 */
#include "FuzzSupport.h"

#include "base/PrintJobParser.h"
#include "Capture.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace tolvo::fuzz {

// Title, copies and options, cut at NUL (which no argument can hold), go
// through the backend's ticket writer and come back through the uploader's
// reader, as they do between the two programs. Whatever bytes came in, the
// ticket is UTF-8, so the reader always gets to the options.
void backendTicket(const std::uint8_t* data, std::size_t size)
{
    const QList<QByteArray> parts = splitInput(data, size, '\0', 3);
    // An input with too few separators leaves the later strings empty: "a\0b" gives title a,
    // copies b and no options, so the early return below is taken.
    const auto part = [&parts](qsizetype i) {
        return i < parts.size() ? parts[i].toStdString() : std::string();
    };
    const std::string title = backend::validUtf8(backend::oneLine(part(0)));
    const std::string copies = backend::validUtf8(backend::oneLine(part(1)));
    const std::string options = backend::validUtf8(backend::oneLine(part(2)));
    for (const std::string& s : {title, copies, options})
        TOLVO_FUZZ_CHECK(s.find_first_of("\r\n") == std::string::npos, shown(QString::fromStdString(s)));

    const std::string jobName = backend::jobNameFromTitle(title);
    TOLVO_FUZZ_CHECK(jobName.find('/') == std::string::npos, shown(QString::fromStdString(jobName)));
    TOLVO_FUZZ_CHECK(jobName != "(stdin)", shown(QString::fromStdString(title)));
    TOLVO_FUZZ_CHECK(jobName.size() <= title.size() || jobName == "Untitled", shown(QString::fromStdString(title)));

    const std::string ticket = backend::ticketText(copies, jobName, options);
    TOLVO_FUZZ_CHECK(std::count(ticket.begin(), ticket.end(), '\n') == 2, shown(QString::fromStdString(ticket)));
    TOLVO_FUZZ_CHECK(ticket.rfind("dmCopies:", 0) == 0, shown(QString::fromStdString(ticket)));

    // The record the uploader makes of the ticket file.
    const QByteArray bytes = QByteArray::fromStdString(ticket);
    static const QTemporaryDir kFolder;
    const QString path = kFolder.filePath(QStringLiteral("1.job"));
    {
        // The inner scope closes the file, and so flushes it, before the parser reads it. Each run
        // reuses the same path, so truncation keeps the tail of a longer earlier ticket out.
        QFile file(path);
        TOLVO_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
                         path.toStdString());
    }
    const PrintJobInfo info = PrintJobParser::parse(path);
    TOLVO_FUZZ_CHECK(!info.isColour, "");
    const std::string asRead = shown(QString::fromUtf8(bytes));
    TOLVO_FUZZ_CHECK(isUtf8(bytes), asRead);
    // Without options, the name line still names the job.
    const QString nameLine = trimBlanks(QString::fromStdString(jobName));
    const std::optional<QString> named = nameLine.isEmpty() ? std::nullopt : std::optional(nameLine);
    if (options.empty()) {
        TOLVO_FUZZ_CHECK(info.jobName == named && !info.isDouble, asRead);
        return;
    }
    // The expected options come from the same parser run on the original string, so the checks
    // below test the trip through the file, not the option syntax.
    const QMap<QString, QString> others = PrintJobParser::parseOptions(trimBlanks(QString::fromStdString(options)));
    const QString nameKey = QStringLiteral("com.apple.print.JobInfo.PMJobName");
    // A job name among the options wins over the name line, even with an empty value, since
    // contains() looks only at the key.
    TOLVO_FUZZ_CHECK(info.jobName == (others.contains(nameKey) ? std::optional(others.value(nameKey)) : named), asRead);
    // With options present, anything but exactly one-sided counts as double, a missing sides entry
    // included; without options the job had to be single.
    TOLVO_FUZZ_CHECK(info.isDouble == (others.value(QStringLiteral("sides")) != u"one-sided"), asRead);

    const QMap<QString, QString> jobMap = PrintJobParser::parseKeyValues(QString::fromUtf8(bytes));
    const struct {
        const char* key;
        const std::string& written;
    } lines[] = {{"dmCopies", copies}, {"name", jobName}, {"Others", options}};
    for (const auto& line : lines) {
        const QString key = QString::fromLatin1(line.key);
        const std::string row = std::string(line.key) + " in " + shown(QString::fromUtf8(bytes));
        if (line.written.empty()) {
            TOLVO_FUZZ_CHECK(!jobMap.contains(key), row);
            continue;
        }
        // A value of blanks only, such as copies " ", keeps its key and reads back as an empty
        // string; the (missing) default tells that apart from a lost key.
        TOLVO_FUZZ_CHECK(jobMap.value(key, QStringLiteral("(missing)")) == trimBlanks(QString::fromStdString(line.written)), row);
    }
}

} // namespace tolvo::fuzz
