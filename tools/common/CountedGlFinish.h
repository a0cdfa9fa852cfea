#pragma once

// Counts every glFinish of the program that includes this header (in one of its files), the
// meters' included, on its way to the driver: the program's own definition of glFinish stands in
// front of the driver's.

#include <dlfcn.h>

#include <atomic>

inline std::atomic<long>& glFinishCount()
{
    static std::atomic<long> count{0};
    return count;
}

extern "C" void glFinish()
{
    using Finish = void (*)();
    static const auto driver = reinterpret_cast<Finish>(::dlsym(RTLD_NEXT, "glFinish"));
    glFinishCount().fetch_add(1);
    driver();
}
