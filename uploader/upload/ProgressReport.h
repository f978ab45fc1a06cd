#pragma once

// The transfer reports its progress in the window state's own terms.
#include "state/ProgressReport.h"
