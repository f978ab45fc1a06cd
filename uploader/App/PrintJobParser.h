#pragma once

#include <QMap>
#include <QString>
#include <optional>

struct PrintJobInfo {
    std::optional<QString> jobName;
    bool isColour = false;
    bool isDouble = false;
};

// Reads the job ticket the backend writes beside the PDF. Never fails: an
// unreadable ticket, or one without "Others", gives the default record.
namespace PrintJobParser {

PrintJobInfo parse(const QString& ticketPath);
QMap<QString, QString> parseKeyValues(const QString& ticketText);
QMap<QString, QString> parseOptions(const QString& others);

} // namespace PrintJobParser
