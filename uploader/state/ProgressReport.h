#pragma once

#include <QtGlobal>

// Upload progress as the transfer reports it: bytes sent so far, bytes to
// send, and completed / total in the range [0.0, 1.0].
struct ProgressReport {
    qint64 completed = 0;
    qint64 total = 0;
    double fraction = 0.0;

    bool operator==(const ProgressReport&) const = default;
};
