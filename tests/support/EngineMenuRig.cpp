/*
 * Builds a MenuRig on a working tree holding the source shaders, connects every output, and starts
 * the playback engine only when the GL context is valid. playShader stages a shader input and
 * triggers it. passes advances the engine and the menu together, and settle repeats passes until
 * the engine no longer awaits checks or opens. outputCentre renders one output's plane into a
 * small framebuffer and reads back its centre pixel.
 */
#include "support/EngineMenuRig.h"

#include "InputConfig.h"
#include "Registry.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Far beyond a check of the shaders the tests use, on any machine.
constexpr std::chrono::minutes CHECK_BOUND{3};

// The shaders are copied first, so prepare can add files beside them or overwrite them; an empty
// prepare is skipped.
std::function<void(const std::filesystem::path&)> withShaders(
    const std::function<void(const std::filesystem::path&)>& prepare)
{
    return [prepare](const std::filesystem::path& work) {
        std::filesystem::copy(std::filesystem::path(TARSEL_SOURCE_DIR) / "shaders", work / "shaders",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        if (prepare)
            prepare(work);
    };
}

} // namespace

EngineMenuRig::EngineMenuRig(const std::function<void(const std::filesystem::path& work)>& prepare)
    : rig(Logo::Rgb, withShaders(prepare))
{
    // The settings are written even without GL, so a rig that is not ready still has connected
    // outputs.
    Settings& settings = rig.registry.settings();
    settings.isHdmiOutputReady = true;
    settings.fadeTime = 0.0f;
    // Each output's id is its index, and all share one mode name.
    for (size_t i = 0; i < settings.hdmiOutputs.size(); ++i) {
        settings.hdmiOutputs[i].hdmiId = static_cast<int>(i);
        settings.hdmiOutputs[i].name = "1920x1080/60Hz";
        settings.hdmiOutputs[i].connected = true;
    }
    // Without a context the engine is never initialised; ready() is then false and error() reports
    // the context's error.
    if (!gl.valid())
        return;
    // The engine's stdout is captured and discarded to keep test output quiet.
    testing::internal::CaptureStdout();
    rig.playback.initialize();
    testing::internal::GetCapturedStdout();
}

EngineMenuRig::~EngineMenuRig()
{
    // The engine's GL names go while their context is still current.
    rig.playback.finalize();
}

bool EngineMenuRig::ready() const
{
    return gl.valid() && rig.playback.isInitialized() && output.complete();
}

std::string EngineMenuRig::error() const
{
    // With a valid context the failure lies with the engine or the framebuffer; otherwise with the
    // context.
    return gl.valid() ? "the engine or the output framebuffer did not start" : gl.error();
}

void EngineMenuRig::playShader(int slotId, int planeId, const std::string& fileName)
{
    auto config = std::make_unique<ShaderInputConfig>();
    config->fileName = fileName;
    config->planeId = planeId;
    // Staged first, so the slot event finds the config when it triggers the slot.
    rig.registry.inputMappings().stageInputConfig(slotId, std::move(config));
    testing::internal::CaptureStdout();
    rig.bus.publish(MediaSlotEvent(slotId, true));
    testing::internal::GetCapturedStdout();
    // A failure names the file still waiting.
    EXPECT_TRUE(settle()) << fileName << " is still being checked";
}

void EngineMenuRig::passes(int count)
{
    testing::internal::CaptureStdout();
    for (int i = 0; i < count; ++i) {
        // Each pass advances the engine by 0.04 s and then runs the menu's pass.
        rig.playback.update(0.04f);
        rig.pass();
    }
    testing::internal::GetCapturedStdout();
}

bool EngineMenuRig::settle()
{
    bool waited = false;
    // The condition itself runs a pass on every poll that still waits, up to CHECK_BOUND.
    const bool settled = waitUntil(
        [&] {
            if (!rig.playback.awaitsChecks() && !rig.playback.awaitsOpens())
                return true;
            passes(1);
            waited = true;
            return false;
        },
        CHECK_BOUND);
    // A report of the last of them shows in the menu's next frame.
    if (waited)
        passes(1);
    return settled;
}

std::array<uint8_t, 4> EngineMenuRig::outputCentre(int outputId)
{
    output.bind();
    // Cleared to opaque black, so whatever the plane does not cover reads as black.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // outputId indexes hdmiOutputs unchecked and must be a valid index.
    rig.playback.renderPlane(rig.registry.settings().hdmiOutputs[static_cast<size_t>(outputId)]);
    // Bound again before reading, in case rendering left another framebuffer bound.
    output.bind();
    // E.g. the 64x36 framebuffer is read at (32, 18).
    return readPixel(output.width() / 2, output.height() / 2);
}

std::string solidShader(float r, float g, float b)
{
    // std::to_string writes six decimals, e.g. 0.5 becomes "0.500000".
    return "#version 300 es\nprecision highp float;\nin vec2 texCoord;\nout vec4 fragColor;\n"
           "void main() { fragColor = vec4(" +
           std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ", 1.0); }\n";
}
