#pragma once

#include <QString>

// Closing the window ends the job: the ticket goes, and the PDF only once the
// ticket is gone, so a half-deleted job never looks like a fresh one.
// Returns false after logging when a deletion failed.
bool deleteJobFiles(const QString& jobFilePath, const QString& pdfFilePath);
