#pragma once

#include <QString>
#include <ostream>

// Failure messages show texts, not the bytes of QString's storage.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
