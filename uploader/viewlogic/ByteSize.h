#pragma once

#include <QString>
#include <QtGlobal>

namespace ByteSize {

// A byte count with two decimals and a unit from "B" to "EB" in steps of
// 1024: 1536 gives "1.50 KB". Counts below 1024 (negative ones included)
// stay in "B"; "EB" is the last unit however large the value.
QString formatSize(qint64 bytes);

} // namespace ByteSize
