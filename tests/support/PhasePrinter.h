#pragma once

#include "state/Phase.h"

#include <ostream>

// Failure messages show a window phase by its values.
inline void PrintTo(const Phase& phase, std::ostream* os)
{
    *os << "{step " << int(phase.step) << ", \"" << phase.subject.toStdString() << "\", " << phase.progress.completed
        << '/' << phase.progress.total << ", reason " << int(phase.reason) << '}';
}
