#include "viewlogic/ByteSize.h"

#include <iterator>

namespace ByteSize {

QString formatSize(qint64 bytes)
{
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    if (bytes >= 1024) {
        value *= 0.0009765625;
        unit = 1;
        while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
            value *= 0.0009765625;
            ++unit;
        }
    }
    // asprintf formats in the C locale: always "." as the decimal point.
    return QString::asprintf("%.2f ", value) + QLatin1String(kUnits[unit]);
}

} // namespace ByteSize
