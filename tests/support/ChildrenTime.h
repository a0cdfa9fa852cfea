#pragma once

#include <chrono>

// The processor time, user and system, that this process's ended and reaped child processes used
// in all: what a check cost, whatever the machine's load.
std::chrono::microseconds childrenProcessorTime();
