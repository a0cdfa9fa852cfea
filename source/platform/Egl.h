#pragma once

namespace platform {

// Address of an EGL or GL extension function, null when the driver does not have it.
void* eglProcAddress(const char* function);

} // namespace platform
