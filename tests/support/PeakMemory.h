#pragma once

#include <cstddef>

// The most memory this process has held at once.
size_t peakResidentBytes();
// The most that any one of this process's ended and reaped child processes held at once.
size_t childrenPeakResidentBytes();
