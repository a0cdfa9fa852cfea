// One pass of four planes at 1920x1080 through the plane renderer, beside a plain full-screen
// textured quad drawn four times in the same run. On the software renderer only the ratio of
// the two means anything. Each pass ends when its pixels are drawn, so wall time is measured.
//
//   PlaneRendererBenchmark    (run in a directory that holds shaders/, e.g. build/demo/work)

#include "MediaPlayer.h"
#include "PlaneRenderer.h"
#include "Shader.h"

#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int W = MediaPlayer::IMAGE_WIDTH;
constexpr int H = MediaPlayer::IMAGE_HEIGHT;

// A surfaceless GLES context, a 1920x1080 target and four full-size input pictures.
class Scene {
public:
    // Throws when no surfaceless display or GLES 3.1 context can be made; because scene() builds
    // this in a function-local static, a throw leaves it unbuilt, and the next call to scene()
    // tries again.
    Scene()
    {
        // The platform-display entry point is looked up at run time; when it is absent the display
        // stays EGL_NO_DISPLAY and the constructor throws.
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        m_display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                                       : EGL_NO_DISPLAY;
        if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr))
            throw std::runtime_error("no surfaceless EGL display");
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
        // The context is made without a config because nothing is ever drawn to a surface, only to
        // the framebuffer below.
        m_context = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (m_context == EGL_NO_CONTEXT || !eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context))
            throw std::runtime_error("no GLES 3.1 context");

        // The target's seeded pixels never show, because bindTarget clears them before every pass.
        m_target = makeTexture(0);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
        // Seeds 40, 90, 140 and 190 give each input a different pattern.
        for (int i = 0; i < 4; ++i)
            m_inputs.push_back(makeTexture(40 + 50 * i));
    }

    // The GL objects are deleted while the context is still current, before the context is
    // released and destroyed.
    ~Scene()
    {
        glDeleteTextures(static_cast<GLsizei>(m_inputs.size()), m_inputs.data());
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_target);
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
        eglTerminate(m_display);
    }

    // The framebuffer is bound again on every pass, since drawing code may bind others, and
    // cleared to opaque black so blended passes never build on the previous one.
    void bindTarget() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glViewport(0, 0, W, H);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Waits until the GPU has drawn everything queued.
    static void finish()
    {
        unsigned char pixel[4];
        // Reading even one pixel makes the driver finish all queued drawing into the bound
        // framebuffer, so the pass's wall time includes the GPU work; DoNotOptimize keeps the
        // read.
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        benchmark::DoNotOptimize(pixel);
    }

    // i must be 0 to 3; the index is not checked.
    GLuint input(int i) const { return m_inputs[static_cast<size_t>(i)]; }

private:
    static GLuint makeTexture(int seed)
    {
        std::vector<unsigned char> pixels(static_cast<size_t>(W) * H * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>((i / 4 + static_cast<size_t>(seed) * (i % 4)) % 251);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // Unbinding keeps later texture calls from changing this texture.
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }

    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
    GLuint m_target = 0;
    GLuint m_framebuffer = 0;
    std::vector<GLuint> m_inputs;
};

// Both benchmarks share this one scene and its context, built on the first call.
Scene& scene()
{
    static Scene instance;
    return instance;
}

void FourPlanes(benchmark::State& state)
{
    Scene& s = scene();
    // Each plane has a renderer of its own, and all setup stays outside the timed loop.
    std::vector<std::unique_ptr<PlaneRenderer>> renderers;
    std::vector<PlaneSettings> planes(4);
    for (int i = 0; i < 4; ++i) {
        renderers.push_back(std::make_unique<PlaneRenderer>());
        planes[static_cast<size_t>(i)].shaderConfig = renderers.back()->shaderConfig();
        planes[static_cast<size_t>(i)].opacity = 0.5f;
    }
    ScreenOptions screen;
    for (auto _ : state) {
        s.bindTarget();
        for (int i = 0; i < 4; ++i) {
            PlaneRenderer::InternalShaderParams params;
            params.texture0 = s.input(i);
            // The second texture is the next input, wrapping round, so plane 3 takes inputs 3 and
            // 0.
            params.texture1 = s.input((i + 1) % 4);
            params.isTex0Valid = true;
            params.isTex1Valid = true;
            params.fade0 = 0.7f;
            params.fade1 = 0.3f;
            renderers[static_cast<size_t>(i)]->update(planes[static_cast<size_t>(i)], screen, params);
        }
        Scene::finish();
    }
}

void PlainQuadFourTimes(benchmark::State& state)
{
    Scene& s = scene();
    Shader pass;
    // The path is relative to the working directory; on failure the run is skipped before the
    // timed loop.
    if (!pass.load("shaders/pass.vert", "shaders/pass.frag", "")) {
        state.SkipWithError("shaders/pass.vert and shaders/pass.frag did not load");
        return;
    }
    // There are six vertices forming two triangles, each vertex four floats (x, y, u, v), hence
    // the 16-byte stride and the texture coordinates at byte offset 8.
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, -1, 0, 0, 1, 1, 1, 1, -1, 1, 0, 1};
    GLuint vao = 0;
    GLuint vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(1);
    for (auto _ : state) {
        s.bindTarget();
        pass.activate();
        pass.bindUniformLocation("inputTexture", 0);
        glEnable(GL_BLEND);
        // The blend uses each input's own alpha, which varies across the picture with its seed.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glActiveTexture(GL_TEXTURE0);
        for (int i = 0; i < 4; ++i) {
            glBindTexture(GL_TEXTURE_2D, s.input(i));
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        // Blending is turned off again because the shared context carries its state into the other
        // benchmark.
        glDisable(GL_BLEND);
        Scene::finish();
    }
    glBindVertexArray(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
}

} // namespace

// Real time is reported because the calling thread's CPU time leaves out the GPU and driver work
// that finish() waits for.
BENCHMARK(FourPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainQuadFourTimes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
