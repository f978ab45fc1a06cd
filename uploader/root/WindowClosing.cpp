/*
 * Removes the ticket, then the PDF, stopping at the first failure; a file already missing counts
 * as one and returns false.
 */
#include "root/WindowClosing.h"

#include "base/Log.h"

#include <QFile>

bool deleteJobFiles(const QString& jobFilePath, const QString& pdfFilePath)
{
    QFile ticket(jobFilePath);
    if (!ticket.remove()) {
        Log::d(QStringLiteral("清除Job文件失败：") + ticket.errorString());
        return false;
    }
    QFile pdf(pdfFilePath);
    if (!pdf.remove()) {
        Log::d(QStringLiteral("清除Job文件失败：") + pdf.errorString());
        return false;
    }
    return true;
}
