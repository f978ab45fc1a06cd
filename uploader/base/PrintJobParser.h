#pragma once

#include <QMap>
#include <QString>
#include <optional>

struct PrintJobInfo {
    // The "com.apple.print.JobInfo.PMJobName" option, else the "name" line;
    // absent when neither has a text.
    std::optional<QString> jobName;
    bool isColour = false;
    bool isDouble = false;
};

// Reads the job ticket the backend writes beside the PDF, when it is a
// regular file of this process's user (FileIo::openOwnFile). Never fails: an
// unreadable or refused ticket gives the default record, one without "Others" the
// default flags (with the "name" line's job name).
namespace PrintJobParser {

PrintJobInfo parse(const QString& ticketPath);
QMap<QString, QString> parseKeyValues(const QString& ticketText);
QMap<QString, QString> parseOptions(const QString& others);

} // namespace PrintJobParser
