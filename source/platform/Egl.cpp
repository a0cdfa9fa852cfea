/*
 * Casts eglGetProcAddress's result to void*, so callers need no EGL types.
 */
#include "platform/Egl.h"

#include <EGL/egl.h>

namespace platform {

void* eglProcAddress(const char* function)
{
    return reinterpret_cast<void*>(eglGetProcAddress(function));
}

} // namespace platform
