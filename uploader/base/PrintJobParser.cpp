#include "base/PrintJobParser.h"

#include "base/FileIo.h"
#include "base/Log.h"

#include "platform/JobContract.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Ticket values are trimmed of spaces and tabs only; a line feed or any
// other white space stays part of the value.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString mapForm(const QMap<QString, QString>& map)
{
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries << u'"' + it.key() + QStringLiteral("\": \"") + it.value() + u'"';
    return u'[' + entries.join(QStringLiteral(", ")) + u']';
}

const QString kPlaceholder = QStringLiteral("=||=");

// Desktop print dialogs on a PPD queue (GTK's, LibreOffice's) send the PPD's
// own "Duplex" choice and no "sides"; cupsd adds "Duplex" beside a "sides"
// but never the other way round. Without this, "Two-Sided: Off" would read as
// two-sided. "sides" still decides when the job has it.
bool isDoubleSided(const QMap<QString, QString>& options)
{
    if (const auto sides = options.constFind(QStringLiteral("sides")); sides != options.cend())
        return *sides != u"one-sided";
    if (const auto duplex = options.constFind(QStringLiteral("Duplex")); duplex != options.cend())
        return *duplex != u"None";
    return true;
}

} // namespace

namespace PrintJobParser {

PrintJobInfo parse(const QString& ticketPath)
{
    // The spool folder is the user's; a ticket that is a link, or a file of
    // someone else's, is not read (it is as if there were none).
    const Result<QString> text = FileIo::readOwnUtf8(ticketPath);
    if (!text) {
        Log::d(QStringLiteral("PrintJobParser 解析Job信息 异常：") + text.error);
        return {};
    }

    const QMap<QString, QString> jobMap = parseKeyValues(*text.value);
    Log::d(QStringLiteral("jobMap => ") + mapForm(jobMap));
    // Linux's print system never sets PMJobName; the job's title reaches the
    // backend as an argument and the "name" line keeps it. Without either,
    // the workflow names the job by its PDF. A blank line (trimmed to
    // nothing) names nothing.
    PrintJobInfo info;
    if (const QString name = jobMap.value(QString::fromUtf8(tolvo::contract::kNameKey)); !name.isEmpty())
        info.jobName = name;
    const auto others = jobMap.constFind(QString::fromUtf8(tolvo::contract::kOptionsKey));
    if (others == jobMap.cend())
        return info;

    const QMap<QString, QString> othersMap = parseOptions(*others);
    Log::d(QStringLiteral("othersMap => ") + mapForm(othersMap));

    if (const auto name = othersMap.constFind(QStringLiteral("com.apple.print.JobInfo.PMJobName"));
        name != othersMap.cend())
        info.jobName = *name;
    info.isDouble = isDoubleSided(othersMap);
    info.isColour = false;
    return info;
}

QMap<QString, QString> parseKeyValues(const QString& ticketText)
{
    // \w must cover letters and digits of every script, as the backend's
    // keys and the reading rule expect; Qt's engine needs the option for it.
    static const QRegularExpression kEntry(QStringLiteral("(\\w+):([^\\n]+)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QMap<QString, QString> map;
    if (!kEntry.isValid())
        return map;
    for (auto it = kEntry.globalMatch(ticketText); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        map.insert(trimSpacesAndTabs(match.captured(1)), trimSpacesAndTabs(match.captured(2)));
    }
    return map;
}

QMap<QString, QString> parseOptions(const QString& others)
{
    QString text = others;
    text.replace(QStringLiteral("\\ "), kPlaceholder);

    QMap<QString, QString> map;
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        qsizetype start = 0;
        while (start < part.size() && part.at(start) == u'=')
            ++start;
        const qsizetype separator = part.indexOf(u'=', start);
        if (separator < 0)
            continue;
        const QString name = part.mid(start, separator - start);
        QString value = part.mid(separator + 1);
        if (name.isEmpty() || value.isEmpty())
            continue;
        value.replace(kPlaceholder, QStringLiteral(" "));
        map.insert(name, value);
    }
    return map;
}

} // namespace PrintJobParser
