#pragma once

#include <QString>
#include <QtGlobal>

// Upload progress as the transfer reports it: bytes sent so far, bytes to
// send, and completed / total in the range [0.0, 1.0].
struct ProgressReport {
    qint64 completed = 0;
    qint64 total = 0;
    double fraction = 0.0;
};

namespace DownloadHelper {

// A byte count with two decimals and a unit from "B" to "EB" in steps of
// 1024: 1536 gives "1.50 KB". Counts below 1024 (negative ones included)
// stay in "B"; "EB" is the last unit however large the value.
QString formatSize(qint64 bytes);

} // namespace DownloadHelper
