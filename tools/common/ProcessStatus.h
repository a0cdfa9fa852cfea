#pragma once

#include <cstddef>
#include <optional>

// A size this process's status gives in kilobytes ("VmHWM:  1234 kB"), for a field such as
// "VmHWM" or "VmData", in bytes; nothing when it cannot be read.
std::optional<size_t> statusBytes(const char* field);
