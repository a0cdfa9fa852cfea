/*
 * Drives a ShaderPlayer against a real surfaceless GL context and checks its output pixels. Each
 * test writes fragment shaders into a temporary directory, opens them, pushes a ShaderConfig as
 * uniforms, calls update and reads pixels from the player's texture. Opening takes two steps:
 * openFile keeps the sources for a check and loadAwaited compiles them, and the fixture calls them
 * in that order. The tests pin how uniforms of several kinds reach the picture and how failed
 * opens and close leave the player. They also pin the stack that a source at the size limit needs,
 * and that drawing leaves the caller's viewport alone.
 */
#include "ShaderPlayer.h"

#include "ShaderFiles.h"
#include "ShaderSources.h"
#include "platform/MainStack.h"
#include "support/ShaderPadding.h"
#include "support/SurfacelessGl.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

using testing::HasSubstr;

namespace {

// Red from a float, green from a vec2, and blue columns from an ivec2 cell count.
const std::string GENERATIVE = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
uniform float level; // {"default": 0.5}
uniform vec2 shift;
uniform ivec2 cells; // {"default": [2, 1]}
void main()
{
    float column = mod(floor(texCoord.x * float(cells.x)), 2.0);
    fragColor = vec4(level, shift.y, column, 1.0);
}
)";

constexpr int W = MediaPlayer::IMAGE_WIDTH;
constexpr int H = MediaPlayer::IMAGE_HEIGHT;

class ShaderPlayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Every test needs the shared context current on this thread; the stack test hands it to
        // another thread and takes it back before it finishes.
        ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
        writeFile(m_dir / "gen.frag", GENERATIVE);
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Opened and then compiled, as the playback engine does once the check has passed.
    bool open(ShaderPlayer& player, const std::string& file)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // loadAwaited runs only if openFile kept the sources; stderr is captured only to keep
        // compiler messages out of the test log, while stdout is stored for the tests to compare.
        const bool opened = player.openFile(file, nullptr) && player.loadAwaited();
        m_stdout = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        return opened;
    }

    Rgba at(const ShaderPlayer& player, float u, float v) const
    {
        // Coordinates are truncated to whole pixels, so u 0.25 picks column W/4 rounded down.
        return texturePixel(player.texture(), static_cast<int>(u * W), static_cast<int>(v * H));
    }

    TempDir m_dir;
    std::string m_stdout;
};

TEST_F(ShaderPlayerTest, FloatVec2AndIVec2ParametersDriveThePicture)
{
    ShaderPlayer player;
    ASSERT_TRUE(open(player, path("gen.frag")));
    EXPECT_EQ(m_stdout, "Load Custom Shader: " + path("gen.frag") + "\n");
    ASSERT_TRUE(player.isFrameReady());

    ShaderConfig config = player.shaderConfig();
    player.setShaderUniforms(config);
    player.update();
    // With the defaults, red is level 0.5, about 128 of 255, and green is shift.y 0. Blue comes
    // from cells.x 2: at u 0.25 the column is floor(0.5)=0, so blue is 0, and at u 0.75 the column
    // is 1, so blue is 255.
    EXPECT_TRUE(near(at(player, 0.25f, 0.5f), {128, 0, 0, 255})) << toString(at(player, 0.25f, 0.5f));
    EXPECT_TRUE(near(at(player, 0.75f, 0.5f), {128, 0, 255, 255})) << toString(at(player, 0.75f, 0.5f));

    std::get<FloatParameter>(config.params.at("level")).value = 1.0f;
    std::get<Vec2Parameter>(config.params.at("shift")).value = {0.0f, 1.0f};
    std::get<IVec2Parameter>(config.params.at("cells")).value = {4, 1};
    player.setShaderUniforms(config);
    player.update();
    // With cells.x 4, the three points give columns floor(0.4)=0, floor(1.2)=1 and floor(2.4)=2,
    // whose values mod 2 make blue off, on, off; level 1 and shift.y 1 turn red and green full on.
    EXPECT_TRUE(near(at(player, 0.1f, 0.5f), {255, 255, 0, 255})) << toString(at(player, 0.1f, 0.5f));
    EXPECT_TRUE(near(at(player, 0.3f, 0.5f), {255, 255, 255, 255})) << toString(at(player, 0.3f, 0.5f));
    EXPECT_TRUE(near(at(player, 0.6f, 0.5f), {255, 255, 0, 255})) << toString(at(player, 0.6f, 0.5f));
}

TEST_F(ShaderPlayerTest, AConfigurationNamingAnAbsentUniformStillDraws)
{
    ShaderPlayer player;
    ASSERT_TRUE(open(player, path("gen.frag")));
    player.isFrameReady();
    ShaderConfig config = player.shaderConfig();
    // The shader declares neither name; setting them must print nothing to stderr and must leave
    // the picture as it is with the defaults.
    config.params["notInTheShader"] = FloatParameter("notInTheShader", 0.7f, 0.0f, 1.0f, 0.1f);
    config.params["iTime"] = FloatParameter("iTime", 3.0f, 0.0f, 1.0f, 0.1f);
    testing::internal::CaptureStderr();
    player.setShaderUniforms(config);
    player.update();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(near(at(player, 0.25f, 0.5f), {128, 0, 0, 255}));
}

TEST_F(ShaderPlayerTest, AMissingOrBrokenFileFailsTheOpen)
{
    writeFile(m_dir / "broken.frag", "#version 300 es\nvoid main() { nonsense; }\n");
    writeFile(m_dir / "big.frag", paddedShaderSource(GENERATIVE, Shader::MAX_SOURCE_SIZE + 1));
    ShaderPlayer player;
    ASSERT_TRUE(open(player, path("gen.frag")));
    player.isFrameReady();
    ShaderConfig config = player.shaderConfig();
    player.setShaderUniforms(config);
    player.update();

    testing::internal::CaptureStderr();
    // A missing file, a file one byte over the size limit and a directory all fail at openFile,
    // and none of them leaves sources waiting for a check.
    for (const std::string& unreadable : {path("missing.frag"), path("big.frag"), m_dir.path().string()}) {
        EXPECT_FALSE(player.openFile(unreadable, nullptr)) << unreadable;
        EXPECT_EQ(player.awaitedDigest(), nullptr) << unreadable << ": nothing is kept for a check";
    }
    testing::internal::GetCapturedStderr();
    // A failed open already clears the configuration of the program that played before it.
    EXPECT_TRUE(player.shaderConfig().params.empty());
    // The broken source gets as far as the load message before its compile fails.
    EXPECT_FALSE(open(player, path("broken.frag")));
    EXPECT_EQ(m_stdout, "Load Custom Shader: " + path("broken.frag") + "\n");
    EXPECT_TRUE(player.shaderConfig().params.empty());

    // Even with level raised to 1, the texture still shows the first program's red of 128, because
    // no program is left to draw.
    std::get<FloatParameter>(config.params.at("level")).value = 1.0f;
    player.setShaderUniforms(config);
    player.isFrameReady();
    player.update();
    EXPECT_TRUE(near(at(player, 0.25f, 0.5f), {128, 0, 0, 255})) << "the earlier program is not drawn again";
}

TEST_F(ShaderPlayerTest, AShaderOfTheSizeLimitPlaysOnTheStackTheProgramReserves)
{
    struct Case {
        const char* name;
        std::string source;
    };
    const Case cases[] = {
        {"padded.frag", paddedShaderSource(GENERATIVE, Shader::MAX_SOURCE_SIZE)},
        {"sum.frag", oneLongExpressionSource(Shader::MAX_SOURCE_SIZE)},
    };
    for (const Case& c : cases) {
        writeFile(m_dir / c.name, c.source);
        // Pins the on-disk size of both sources, so a change to the padding helpers or to the
        // limit shows up here rather than as a stack failure.
        ASSERT_EQ(std::filesystem::file_size(m_dir / c.name), 65536u) << c.name;
    }
    // As the program runs: on a thread of the stack it gives its main work, with the context there.
    SurfacelessGl& gl = SurfacelessGl::shared();
    // A GL context is current on one thread at a time, so it is released here before the other
    // thread takes it, and it is taken back after that thread finishes.
    gl.release();
    // The work runs on a thread whose stack is COMPILER_STACK_SIZE; the lambda reports failures
    // with ADD_FAILURE and returns, because gtest's ASSERT macros need a function that returns
    // void.
    platform::runWithStack(Shader::COMPILER_STACK_SIZE, [&] {
        if (!gl.makeCurrent()) {
            ADD_FAILURE() << "the context cannot be made current on the program's thread";
            return 1;
        }
        for (const Case& c : cases) {
            ShaderPlayer player;
            if (!open(player, path(c.name)) || !player.isFrameReady()) {
                ADD_FAILURE() << c.name << " does not play";
                continue;
            }
            player.setShaderUniforms(player.shaderConfig());
            player.update();
            const Rgba pixel = at(player, 0.25f, 0.5f);
            EXPECT_TRUE(near(pixel, {128, 0, 0, 255})) << c.name << ": " << toString(pixel);
        }
        gl.release();
        return 0;
    });
    ASSERT_TRUE(gl.makeCurrent());
}

TEST_F(ShaderPlayerTest, AClosedPlayerDrawsNothingAndKeepsItsLastPicture)
{
    ShaderPlayer player;
    ASSERT_TRUE(open(player, path("gen.frag")));
    player.isFrameReady();
    player.setShaderUniforms(player.shaderConfig());
    player.update();
    // A second close must be harmless; after it the player reports a frame ready, update draws
    // nothing and the texture still holds the last picture.
    player.close();
    player.close();
    EXPECT_TRUE(player.isFrameReady());
    player.update();
    EXPECT_TRUE(near(at(player, 0.25f, 0.5f), {128, 0, 0, 255}));
    EXPECT_TRUE(player.shaderConfig().params.empty());
}

TEST_F(ShaderPlayerTest, AReusedPlayerDrawsTheNewShaderAtTheNextUpdate)
{
    writeFile(m_dir / "green.frag",
              "#version 300 es\nprecision highp float;\nout vec4 c;\nvoid main() { c = vec4(0.0, 1.0, 0.0, 1.0); }\n");
    ShaderPlayer player;
    ASSERT_TRUE(open(player, path("gen.frag")));
    player.isFrameReady();
    // The first shader is drawn once before close, so the green seen later can come only from the
    // reopened player's next update.
    player.update();
    player.close();
    ASSERT_TRUE(open(player, path("green.frag")));
    player.setShaderUniforms(player.shaderConfig());
    player.update();
    EXPECT_TRUE(near(at(player, 0.5f, 0.5f), {0, 255, 0, 255}));
}

TEST_F(ShaderPlayerTest, TheDrawLeavesTheCallersViewport)
{
    ShaderPlayer player;
    ASSERT_TRUE(open(player, path("gen.frag")));
    player.isFrameReady();
    // The caller's viewport is set to 17 by 9 and must read back unchanged after update.
    glViewport(0, 0, 17, 9);
    player.update();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 17);
    EXPECT_EQ(viewport[3], 9);
}

} // namespace

// Sources kept for their check, by an open or by the playback engine, are what is compiled,
// whatever the file holds by then; until then the player has no picture, and a close drops them
// uncompiled. Their digest is made once, when they are kept, for the passes that wait.
TEST_F(ShaderPlayerTest, SourcesKeptForTheirCheckAreCompiledAsReadAndAClosedPlayerDropsThem)
{
    const std::string green =
        "#version 300 es\nprecision highp float;\nout vec4 c;\nvoid main() { c = vec4(0.0, 1.0, 0.0, 1.0); }\n";
    const std::optional<ShaderSources> read = ShaderSources::read(ShaderFiles::generative(path("gen.frag")));
    ASSERT_TRUE(read);
    // Sources can be kept for a check in two ways: by handing the player sources that were already
    // read, or by opening the file.
    const std::function<void(ShaderPlayer&)> keepers[] = {
        [&](ShaderPlayer& player) { player.awaitCheck(*read); },
        [&](ShaderPlayer& player) { EXPECT_TRUE(player.openFile(path("gen.frag"), nullptr)); },
    };
    for (const auto& keep : keepers) {
        // The file is written again each round because the round before left the green source in
        // it.
        writeFile(m_dir / "gen.frag", GENERATIVE);
        ShaderPlayer player;
        testing::internal::CaptureStdout();
        keep(player);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing is compiled before its check";
        // Overwriting the file after the sources are kept shows that the compile uses the kept
        // bytes, so the picture must still be the generative red.
        writeFile(m_dir / "gen.frag", green);
        ASSERT_NE(player.awaitedDigest(), nullptr);
        EXPECT_EQ(*player.awaitedDigest(), read->digest());
        EXPECT_FALSE(player.isFrameReady()) << "no picture before the check";
        testing::internal::CaptureStdout();
        const bool loaded = player.loadAwaited();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Load Custom Shader: " + path("gen.frag") + "\n");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(player.awaitedDigest(), nullptr);
        EXPECT_TRUE(player.isFrameReady());
        player.setShaderUniforms(player.shaderConfig());
        player.update();
        EXPECT_TRUE(near(at(player, 0.25f, 0.5f), {128, 0, 0, 255})) << "the sources read, not the file as it is now";
        EXPECT_TRUE(player.shaderConfig().params.contains("level"));

        // Keeping sources and then closing must drop them: no digest is waiting, loadAwaited fails
        // without a load message, and the configuration stays empty.
        player.close();
        keep(player);
        player.close();
        EXPECT_EQ(player.awaitedDigest(), nullptr);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(player.loadAwaited());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(player.shaderConfig().params.empty());
    }
}
