#pragma once

#include <string>

namespace platform {

// A GLES 3.1 context without any window or display server (EGL on Mesa's surfaceless platform),
// for compiling and drawing into framebuffers of one's own. Made current on the constructing thread.
class SurfacelessEgl {
public:
    SurfacelessEgl();
    SurfacelessEgl(const SurfacelessEgl&) = delete;
    SurfacelessEgl& operator=(const SurfacelessEgl&) = delete;
    ~SurfacelessEgl();

    bool isCurrent() const { return m_context != nullptr; }
    const std::string& error() const { return m_error; }
    // Current on one thread at a time: released on one, it can be made current on another.
    void release();
    bool makeCurrent();

private:
    void* m_display = nullptr;
    void* m_context = nullptr;
    std::string m_error;
};

} // namespace platform
