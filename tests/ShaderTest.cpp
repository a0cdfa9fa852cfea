/*
 * Exercises Shader against a GL context made current without a window. It covers loading a vertex
 * and fragment pair, with an optional effect spliced into a host at marker comments, and loading
 * compute shaders alone. It also covers moving and replacing programs, setting uniforms, and
 * turning JSON comments on uniform declarations into typed parameters, groups and an order. Before
 * each test, ShaderTest writes a working vertex and fragment pair into a temporary directory.
 * ShaderAnnotationTest also loads one annotated fragment and keeps what the load printed to
 * stderr. The deployment tests load the shipped files by paths relative to the working directory.
 */
#include "Shader.h"

#include "ShaderSources.h"

#include "support/ShaderPadding.h"
#include "support/SurfacelessGl.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/type_ptr.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

using testing::HasSubstr;
using testing::Not;

namespace {

// The two inputs here are the attributes the first test expects load to bind to locations 0 and 1.
const std::string VERTEX = R"(#version 300 es
in vec2 in_Position;
in vec2 in_TexCoord;
out vec2 texCoord;
void main()
{
    texCoord = in_TexCoord;
    gl_Position = vec4(in_Position, 0.0, 1.0);
}
)";

// gain is used in main, so it stays active and becomes a parameter; the failure test relies on it
// to show that a failed load leaves the earlier configuration in place.
const std::string FRAGMENT = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
uniform float gain;
void main()
{
    fragColor = vec4(texCoord * gain, 0.0, 1.0);
}
)";

// One definition marker and two use markers, so the injection test can show that every use marker
// gets its own call.
const std::string EFFECT_HOST = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
//###EXT_MAIN_DEF###
void main()
{
    vec4 color = vec4(1.0);
    vec2 coord = texCoord;
    //###EXT_MAIN_USE###
    //###EXT_MAIN_USE###
    fragColor = color;
}
)";

// Its signature matches the call written at each use marker, extMain(color, coord), with color and
// coord being locals of the host's main.
const std::string EFFECT = "void extMain(inout vec4 color, vec2 coord) { color.rg *= coord; }";

// Every uniform feeds fragColor, so none is dropped as inactive and each has a location to read
// back; there is one per kind setValue takes, plus a sampler for bindUniformLocation.
const std::string UNIFORMS_FRAGMENT = R"(#version 300 es
precision highp float;
out vec4 fragColor;
uniform float f;
uniform int i;
uniform vec2 v;
uniform ivec2 iv;
uniform mat2 m2;
uniform mat4 m4;
uniform sampler2D tex;
void main()
{
    fragColor = vec4(f + float(i) + v.x + float(iv.y) + m2[1][0] + m4[3][2]) + texture(tex, v);
}
)";

// Compute shaders need GLSL ES 3.10, hence the higher version than the other sources.
const std::string COMPUTE = R"(#version 310 es
layout(local_size_x = 1) in;
void main() {}
)";

class ShaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Every GL call below needs a current context; asserting here stops the test with the
        // context's own error instead of a run of unrelated GL failures.
        ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
        // These two files are the known-good pair that most tests load, or load first before a
        // failing load.
        write("v.vert", VERTEX);
        write("f.frag", FRAGMENT);
    }

    // Returns the written file's path, so a caller can pass the result straight to load.
    std::string write(const std::string& name, const std::string& content)
    {
        writeFile(m_dir / name, content);
        return path(name);
    }
    // Builds a path without touching the disk, which is how the tests name files that do not
    // exist.
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    TempDir m_dir;
};

// With no effect, source() is expected to be the fragment text exactly as read from the file.
TEST_F(ShaderTest, LoadLinksAndBindsTheAttributeNamesToLocationsZeroAndOne)
{
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("f.frag"), ""));
    ASSERT_NE(shader.program(), 0u);
    EXPECT_EQ(glGetAttribLocation(shader.program(), "in_Position"), 0);
    EXPECT_EQ(glGetAttribLocation(shader.program(), "in_TexCoord"), 1);
    EXPECT_EQ(shader.source(), FRAGMENT);
}

// For each case, a fresh Shader first loads the good pair; the failing load must then return false
// and print exactly the listed messages, or nothing when none are listed, while leaving that first
// program alive and its configuration in place.
TEST_F(ShaderTest, EveryLoadFailureGivesItsMessageAndLeavesTheLoadedProgram)
{
    write("broken.vert", "#version 300 es\nvoid main() { gl_Position = nonsense; }\n");
    write("broken.frag", "#version 300 es\nprecision highp float;\nout vec4 c;\nvoid main() { c = nonsense; }\n");
    write("mismatch.frag", "#version 300 es\nprecision highp float;\nin vec3 texCoord;\nout vec4 c;\n"
                           "void main() { c = vec4(texCoord, 1.0); }\n");
    // A directory with a fragment's name, so opening it as a file fails although the path exists.
    std::filesystem::create_directories(m_dir / "folder.frag");
    // A single 5000-character path component, longer than file systems accept as a name, so
    // opening it fails before anything is read.
    const std::string tooLong(5000, 'x');
    // Sources that would compile, one byte over the limit.
    const size_t overLimit = Shader::MAX_SOURCE_SIZE + 1;
    write("big.vert", paddedShaderSource(VERTEX, overLimit));
    write("big.frag", paddedShaderSource(FRAGMENT, overLimit));
    write("host.frag", EFFECT_HOST);
    // An effect over the limit on its own; its failure is reported as the host fragment's, so the
    // second message names host.frag and not the effect.
    write("big.glsl", paddedShaderSource(EFFECT, overLimit));
    // The suffix every size failure prints after the offending path.
    const std::string over = " is larger than 65536 bytes";

    struct Case {
        const char* name;
        std::string vertex;
        std::string fragment;
        std::string effect;
        // Substrings the captured stderr must contain; an empty list means the load must print
        // nothing at all.
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"missing vertex file", path("none.vert"), path("f.frag"), "", {}},
        {"fragment is a folder", path("v.vert"), path("folder.frag"), "", {}},
        {"missing effect file", path("v.vert"), path("f.frag"), path("none.glsl"), {}},
        {"path too long for the file system", tooLong, path("f.frag"), "", {}},
        {"vertex does not compile", path("broken.vert"), path("f.frag"), "",
         {"Compilation of shader " + path("broken.vert") + " failed:",
          "Couldn't load vertex shader: " + path("broken.vert")}},
        {"fragment does not compile", path("v.vert"), path("broken.frag"), "",
         {"Compilation of shader " + path("broken.frag") + " failed:",
          "Couldn't load fragent shader: " + path("broken.frag")}},
        {"stages do not link", path("v.vert"), path("mismatch.frag"), "", {"Linking shader failed!"}},
        {"vertex too large", path("big.vert"), path("f.frag"), "",
         {"Shader " + path("big.vert") + over, "Couldn't load vertex shader: " + path("big.vert")}},
        {"fragment too large", path("v.vert"), path("big.frag"), "",
         {"Shader " + path("big.frag") + over, "Couldn't load fragent shader: " + path("big.frag")}},
        {"effect too large", path("v.vert"), path("host.frag"), path("big.glsl"),
         {"Shader " + path("big.glsl") + over, "Couldn't load fragent shader: " + path("host.frag")}},
    };

    for (const Case& c : cases) {
        Shader shader;
        // Each case starts from its own loaded program, so the program comparison below is against
        // this case and not an earlier one.
        ASSERT_TRUE(shader.load(path("v.vert"), path("f.frag"), ""));
        const GLuint loaded = shader.program();

        // Capture starts after the good load, so only the failing load's output is checked.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(shader.load(c.vertex, c.fragment, c.effect)) << c.name;
        const std::string printed = testing::internal::GetCapturedStderr();
        if (c.messages.empty()) {
            EXPECT_EQ(printed, "") << c.name;
        }
        for (const std::string& message : c.messages)
            EXPECT_THAT(printed, HasSubstr(message)) << c.name;
        // The failed load neither replaces the handle nor deletes the old program, and the
        // configuration still holds the first fragment's gain.
        EXPECT_EQ(shader.program(), loaded) << c.name;
        EXPECT_TRUE(glIsProgram(loaded)) << c.name;
        EXPECT_TRUE(shader.shaderConfig().params.contains("gain")) << c.name;
    }
}

// The spliced effect does not compile; source() ends up empty, while program() still holds the
// earlier program, so source and program are not kept in step.
TEST_F(ShaderTest, AFailedCompilationEmptiesTheSource)
{
    write("host.frag", EFFECT_HOST);
    write("bad.glsl", "this is not GLSL");
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("f.frag"), ""));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader.load(path("v.vert"), path("host.frag"), path("bad.glsl")));
    // The output is discarded; capturing it only keeps the compiler log out of the test output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shader.source(), "");
    EXPECT_NE(shader.program(), 0u);
}

TEST_F(ShaderTest, TheEffectIsInjectedAtEveryMarker)
{
    write("host.frag", EFFECT_HOST);
    write("effect.glsl", EFFECT);
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("host.frag"), path("effect.glsl")));

    std::string expected = EFFECT_HOST;
    // 20 is the length of "//###EXT_MAIN_DEF###", and also of the use marker; each find returns
    // the first marker still present, so two passes replace both use markers in source order.
    expected.replace(expected.find("//###EXT_MAIN_DEF###"), 20, EFFECT);
    for (int i = 0; i < 2; ++i)
        expected.replace(expected.find("//###EXT_MAIN_USE###"), 20, "extMain(color, coord);");
    EXPECT_EQ(shader.source(), expected);
}

// Move construction and move assignment each leave the source at 0, so the program survives both
// moved-from objects going out of scope and is deleted once, when target is replaced.
TEST_F(ShaderTest, MovingHandsTheProgramOverAndItIsDeletedExactlyOnce)
{
    GLuint program = 0;
    Shader target;
    {
        Shader source;
        ASSERT_TRUE(source.load(path("v.vert"), path("f.frag"), ""));
        program = source.program();
        Shader moved(std::move(source));
        EXPECT_EQ(source.program(), 0u);
        EXPECT_EQ(moved.program(), program);
        target = std::move(moved);
        EXPECT_EQ(moved.program(), 0u);
    }
    EXPECT_EQ(target.program(), program);
    // Still a program after source and moved were destroyed, so destroying a moved-from Shader
    // deleted nothing.
    EXPECT_TRUE(glIsProgram(program));

    // Assigning an empty Shader gives target the handle 0 and deletes the program it held.
    target = Shader();
    EXPECT_EQ(target.program(), 0u);
    EXPECT_FALSE(glIsProgram(program));
}

TEST_F(ShaderTest, ASecondLoadDeletesTheFirstProgram)
{
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("f.frag"), ""));
    const GLuint first = shader.program();
    ASSERT_TRUE(shader.load(path("v.vert"), path("f.frag"), ""));
    EXPECT_NE(shader.program(), 0u);
    // GL may reuse the first program's name for the new one, so the check only fails if the first
    // name is still a program and differs from the current one.
    EXPECT_FALSE(glIsProgram(first) && first != shader.program());
}

TEST_F(ShaderTest, SetValueSetsEveryKindAndReportsMissingNames)
{
    write("uniforms.frag", UNIFORMS_FRAGMENT);
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("uniforms.frag"), ""));
    // Values are set while the program is active and read back by name with glGetUniform*, which
    // takes the program explicitly.
    shader.activate();
    const GLuint program = shader.program();

    EXPECT_TRUE(shader.setValue("f", 0.25f));
    EXPECT_TRUE(shader.setValue("i", 7));
    EXPECT_TRUE(shader.setValue("v", glm::vec2(0.5f, 1.5f)));
    EXPECT_TRUE(shader.setValue("iv", glm::ivec2(3, -4)));
    // glm fills columns first, so (1, 2) is column 0 and m2[1][0] is 3, the element main reads.
    EXPECT_TRUE(shader.setValue("m2", glm::mat2(1.0f, 2.0f, 3.0f, 4.0f)));
    glm::mat4 m4(1.0f);
    // Column 3, row 2 of the identity, the element main reads, so the read-back shows the whole
    // matrix arrived.
    m4[3][2] = 9.0f;
    EXPECT_TRUE(shader.setValue("m4", m4));
    // Points the sampler tex at texture unit 3, read back as an int below.
    EXPECT_TRUE(shader.bindUniformLocation("tex", 3));

    float f = 0.0f;
    glGetUniformfv(program, glGetUniformLocation(program, "f"), &f);
    EXPECT_FLOAT_EQ(f, 0.25f);
    GLint i = 0;
    glGetUniformiv(program, glGetUniformLocation(program, "i"), &i);
    EXPECT_EQ(i, 7);
    glm::vec2 v;
    glGetUniformfv(program, glGetUniformLocation(program, "v"), glm::value_ptr(v));
    EXPECT_EQ(v, glm::vec2(0.5f, 1.5f));
    glm::ivec2 iv;
    glGetUniformiv(program, glGetUniformLocation(program, "iv"), glm::value_ptr(iv));
    EXPECT_EQ(iv, glm::ivec2(3, -4));
    glm::mat2 m2;
    glGetUniformfv(program, glGetUniformLocation(program, "m2"), glm::value_ptr(m2));
    EXPECT_EQ(m2, glm::mat2(1.0f, 2.0f, 3.0f, 4.0f));
    glm::mat4 readM4;
    glGetUniformfv(program, glGetUniformLocation(program, "m4"), glm::value_ptr(readM4));
    EXPECT_EQ(readM4, m4);
    GLint unit = 0;
    glGetUniformiv(program, glGetUniformLocation(program, "tex"), &unit);
    EXPECT_EQ(unit, 3);

    // setValue with a missing name returns false and prints nothing, unlike bindUniformLocation
    // below.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader.setValue("absent", 1.0f));
    EXPECT_FALSE(shader.setValue("absent", 1));
    EXPECT_FALSE(shader.setValue("absent", glm::vec2(1.0f)));
    EXPECT_FALSE(shader.setValue("absent", glm::ivec2(1)));
    EXPECT_FALSE(shader.setValue("absent", glm::mat2(1.0f)));
    EXPECT_FALSE(shader.setValue("absent", glm::mat4(1.0f)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader.bindUniformLocation("absentTexture", 0));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("ERROR: Couldn't get uniform location with this name: absentTexture"));
    Shader::deactivate();
}

// A missing sampler is bound on every draw, so its error must print once per program and name, not
// once per call; loading again starts the count over.
TEST_F(ShaderTest, ASamplerTheProgramLacksIsToldOncePerProgram)
{
    // Counts whole error lines; the name ends the match text, so "tex" does not count lines about
    // inputTexture or otherTexture.
    const auto countOf = [](const std::string& text, const std::string& name) {
        const std::string line = "ERROR: Couldn't get uniform location with this name: " + name;
        size_t count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    };
    write("uniforms.frag", UNIFORMS_FRAGMENT);
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("uniforms.frag"), ""));
    shader.activate();
    testing::internal::CaptureStderr();
    // Fifteen strips a frame for a second at 60 frames a second.
    for (int draw = 0; draw < 15 * 60; ++draw) {
        EXPECT_FALSE(shader.bindUniformLocation("inputTexture", 0));
        EXPECT_TRUE(shader.bindUniformLocation("tex", 1));
    }
    // A different missing name in the same program is still printed once, although inputTexture
    // was already printed.
    EXPECT_FALSE(shader.bindUniformLocation("otherTexture", 0));
    std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(told, "inputTexture"), 1u);
    EXPECT_EQ(countOf(told, "otherTexture"), 1u) << "each missing name is told";
    EXPECT_EQ(countOf(told, "tex"), 0u);

    testing::internal::CaptureStderr();
    // Reloading the same files gives a new program, and its first missing sampler is printed
    // again.
    ASSERT_TRUE(shader.load(path("v.vert"), path("uniforms.frag"), ""));
    shader.activate();
    EXPECT_FALSE(shader.bindUniformLocation("inputTexture", 0));
    EXPECT_FALSE(shader.bindUniformLocation("inputTexture", 0));
    told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(told, "inputTexture"), 1u) << "a new program is told again";
    Shader::deactivate();

    // The players' shader files may be missing: no program at all.
    Shader empty;
    testing::internal::CaptureStderr();
    for (int draw = 0; draw < 15; ++draw)
        EXPECT_FALSE(empty.bindUniformLocation("inputTexture", 0));
    EXPECT_EQ(countOf(testing::internal::GetCapturedStderr(), "inputTexture"), 1u);
}

// setValue on a Shader with program 0 returns false without making a GL call that raises an error.
TEST_F(ShaderTest, AnEmptyShaderSetsNothing)
{
    Shader shader;
    EXPECT_EQ(shader.program(), 0u);
    EXPECT_FALSE(shader.setValue("f", 1.0f));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The one-argument load builds a compute-only program; a missing file makes it return false, and a
// file that fails to compile prints the compute message with its path.
TEST_F(ShaderTest, AComputeShaderLoadsAloneAndAMissingOneFails)
{
    write("c.comp", COMPUTE);
    write("broken.comp", "#version 310 es\nvoid main() { nonsense; }\n");
    Shader shader;
    EXPECT_TRUE(shader.load(path("c.comp")));
    EXPECT_NE(shader.program(), 0u);
    EXPECT_FALSE(shader.load(path("none.comp")));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader.load(path("broken.comp")));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Couldn't load compute shader: " + path("broken.comp")));
}

// One fixture for the whole annotation table: every uniform below that is used is active.
const std::string ANNOTATED_FRAGMENT = R"(#version 300 es
precision highp float;
out vec4 fragColor;
uniform float plain;
uniform float intsForFloat; // {"default": 1, "max": 2}
uniform float gain; // {"name": "Gain", "default": 1.0, "min": -1.0, "max": 2.0, "step": 0.5, "group": "Colour"}
uniform float exponent; // {"default": 2e-1, "max": 4E1}
uniform int count; // {"default": 2.5}
uniform int steps; // {"name": "Steps", "default": 3, "min": -2, "max": 9, "step": 3, "group": "Motion"}
uniform int huge; // {"default": 99999999999, "max": 7}
uniform vec2 offset; // {"default": [0.5, 1], "min": [-1.0, -2.0]}
uniform vec2 offsetThree; // {"default": [0.5, 1, 2], "max": 3.0}
uniform vec2 halfNumbers; // {"default": ["a", 0.25]}
uniform ivec2 grid; // {"default": [2, 3.7], "max": [20, 30], "group": "Motion"}
uniform highp float speed; // {"default": 0.5}
uniform float noBrace; // {"default": 0.5
uniform float unquoted; // {"name": Foo, "default": 0.5}
uniform float wrongTypes; // {"name": 5, "default": "0.5", "unknown": 1.0, "group": 3}
uniform float removed; // {"default": 0.5, "group": "Gone"}
uniform uint counter; // {"default": 3, "group": "Unsigned"}
uniform mat2 rotation; // {"group": "Matrix"}
uniform vec3 tint;
uniform bool flag;
uniform sampler2D image;
uniform float weights[3];
/*
uniform float gain; // {"default": 0.75}
*/
void main()
{
    float sum = plain + intsForFloat + gain + exponent + float(count + steps + huge) + offset.x + offsetThree.x +
        halfNumbers.x + float(grid.x) + speed + noBrace + unquoted + wrongTypes + float(counter) + rotation[0][0] +
        tint.x + (flag ? 1.0 : 0.0) + texture(image, offset).r + weights[0] + weights[1] + weights[2];
    fragColor = vec4(sum);
}
)";

// Loads the annotated fragment once per test; the load's stderr is kept in m_log for the array
// warning check.
class ShaderAnnotationTest : public ShaderTest {
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        write("annotated.frag", ANNOTATED_FRAGMENT);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(m_shader.load(path("v.vert"), path("annotated.frag"), ""));
        m_log = testing::internal::GetCapturedStderr();
    }

    // Throws when the name is absent, so the test fails with that name; std::get throws as well
    // when the parameter is of another kind.
    template <typename Parameter>
    const Parameter& param(const std::string& name) const
    {
        const auto& params = m_shader.shaderConfig().params;
        const auto found = params.find(name);
        if (found == params.end())
            throw std::runtime_error("no parameter " + name);
        return std::get<Parameter>(found->second);
    }

    Shader m_shader;
    std::string m_log;
};

// Defaults for a float are 0, 0, 1 and 0.01. Integers written for a float (intsForFloat) are not
// taken, but 2e-1 and 4E1 are (0.2 and 40). gain takes 0.75 from the later commented line. A highp
// qualifier, a missing brace, unquoted text and wrongly typed keys all leave the defaults.
TEST_F(ShaderAnnotationTest, FloatAnnotationsTakeOnlyNumbersWrittenWithAFractionOrExponent)
{
    struct Case {
        const char* uniform;
        std::string name;
        float value;
        float min;
        float max;
        float step;
    };
    const Case cases[] = {
        {"plain", "plain", 0.0f, 0.0f, 1.0f, 0.01f},
        {"intsForFloat", "intsForFloat", 0.0f, 0.0f, 1.0f, 0.01f},
        {"gain", "Gain", 0.75f, -1.0f, 2.0f, 0.5f},
        {"exponent", "exponent", 0.2f, 0.0f, 40.0f, 0.01f},
        {"speed", "speed", 0.0f, 0.0f, 1.0f, 0.01f},
        {"noBrace", "noBrace", 0.0f, 0.0f, 1.0f, 0.01f},
        {"unquoted", "unquoted", 0.0f, 0.0f, 1.0f, 0.01f},
        {"wrongTypes", "wrongTypes", 0.0f, 0.0f, 1.0f, 0.01f},
    };
    for (const Case& c : cases) {
        const auto& p = param<FloatParameter>(c.uniform);
        EXPECT_EQ(p.name, c.name) << c.uniform;
        EXPECT_FLOAT_EQ(p.value, c.value) << c.uniform;
        EXPECT_FLOAT_EQ(p.defaultValue, c.value) << c.uniform;
        EXPECT_FLOAT_EQ(p.min, c.min) << c.uniform;
        EXPECT_FLOAT_EQ(p.max, c.max) << c.uniform;
        EXPECT_FLOAT_EQ(p.step, c.step) << c.uniform;
    }
}

// count's 2.5 is not an int, so it stays 0 with the default max of 100; 99999999999 overflows an
// int and is ignored, while huge's max of 7 still applies. A three-element array and a scalar max
// leave a vec2 at its defaults; "a" is dropped only in its own component; grid's 3.7 ends as 3.
TEST_F(ShaderAnnotationTest, IntAndVectorAnnotationsFollowTheirKinds)
{
    const auto& count = param<IntParameter>("count");
    EXPECT_EQ(count.value, 0);
    EXPECT_EQ(count.max, 100);

    const auto& steps = param<IntParameter>("steps");
    EXPECT_EQ(steps.name, "Steps");
    EXPECT_EQ(steps.value, 3);
    EXPECT_EQ(steps.defaultValue, 3);
    EXPECT_EQ(steps.min, -2);
    EXPECT_EQ(steps.max, 9);
    EXPECT_EQ(steps.step, 3);

    const auto& huge = param<IntParameter>("huge");
    EXPECT_EQ(huge.value, 0) << "an integer an int cannot hold is ignored";
    EXPECT_EQ(huge.max, 7);

    const auto& offset = param<Vec2Parameter>("offset");
    EXPECT_EQ(offset.value, glm::vec2(0.5f, 1.0f));
    EXPECT_EQ(offset.defaultValue, glm::vec2(0.5f, 1.0f));
    EXPECT_EQ(offset.min, glm::vec2(-1.0f, -2.0f));

    const auto& offsetThree = param<Vec2Parameter>("offsetThree");
    EXPECT_EQ(offsetThree.value, glm::vec2(0.0f));
    EXPECT_EQ(offsetThree.max, glm::vec2(1.0f)) << "a number is not an array";

    const auto& halfNumbers = param<Vec2Parameter>("halfNumbers");
    EXPECT_EQ(halfNumbers.value, glm::vec2(0.0f, 0.25f));

    const auto& grid = param<IVec2Parameter>("grid");
    EXPECT_EQ(grid.value, glm::ivec2(2, 3));
    EXPECT_EQ(grid.defaultValue, glm::ivec2(2, 3));
    EXPECT_EQ(grid.max, glm::ivec2(20, 30));
    EXPECT_EQ(grid.min, glm::ivec2(0, 0));
    EXPECT_EQ(grid.step, glm::ivec2(1, 1));
}

// The names come out sorted by name. The unused removed, the uint, mat2, vec3, bool and sampler
// uniforms and the array are left out, and the array alone prints a warning.
TEST_F(ShaderAnnotationTest, OnlyActiveScalarAndTwoComponentUniformsBecomeParameters)
{
    std::vector<std::string> names;
    for (const auto& [name, parameter] : m_shader.shaderConfig().params)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"count", "exponent", "gain", "grid", "halfNumbers", "huge",
                                               "intsForFloat", "noBrace", "offset", "offsetThree", "plain", "speed",
                                               "steps", "unquoted", "wrongTypes"}));
    EXPECT_THAT(m_log, HasSubstr("Uniforms of size > 0 (arrays/structs) are not supported."));
}

// plain has no annotation; speed's highp qualifier, noBrace and unquoted keep theirs from being
// read; removed is inactive, and counter and rotation are not parameters. wrongTypes counts as
// well-formed, and gain appears twice, once for each line.
TEST_F(ShaderAnnotationTest, ParamOrderListsWellFormedAnnotationsOfParametersInSourceOrder)
{
    EXPECT_EQ(m_shader.shaderConfig().paramOrder,
              (std::vector<std::string>{"intsForFloat", "gain", "exponent", "count", "steps", "huge", "offset",
                                        "offsetThree", "halfNumbers", "grid", "wrongTypes", "gain"}));
    EXPECT_FLOAT_EQ(param<FloatParameter>("gain").value, 0.75f) << "the later line, though in a comment block, applies last";
}

// Only parameters' groups are kept; removed, counter and rotation are not parameters, and
// wrongTypes' group is a number.
TEST_F(ShaderAnnotationTest, GroupsCollectTheirUniformsAndIgnoreNonParameters)
{
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Colour", {"gain"}},
        {"Motion", {"steps", "grid"}},
    };
    EXPECT_EQ(m_shader.shaderConfig().groups, expected);
}

// What the check is told against: the defaults a program starts at, read from its sources without
// building them, are those its load makes, for every kind and every shape of annotation above.
TEST_F(ShaderAnnotationTest, TheDefaultsOfTheSourcesAreThoseTheLoadMakes)
{
    // Reads the three files without compiling them; the empty third path means no effect.
    const std::optional<ShaderSources> sources = ShaderSources::read({path("v.vert"), path("annotated.frag"), ""});
    ASSERT_TRUE(sources);
    const ShaderConfig& loaded = m_shader.shaderConfig();
    // Saved by the performer at other values and defaults: only the kinds count.
    ShaderConfig saved = loaded;
    for (auto& [name, parameter] : saved.params)
        std::visit([](auto& typed) { typed.defaultValue = typed.value = typed.max; }, parameter);
    // defaultsOf takes the kinds from saved and the values and defaults from the sources'
    // annotations.
    const ShaderConfig defaults = Shader::defaultsOf(saved, *sources);
    ASSERT_EQ(defaults.params.size(), loaded.params.size());
    for (const auto& [name, parameter] : loaded.params) {
        ASSERT_TRUE(defaults.params.contains(name)) << name;
        const ParameterVariant& read = defaults.params.at(name);
        // The same variant alternative, so the std::get below cannot throw.
        ASSERT_EQ(read.index(), parameter.index()) << name;
        std::visit(
            [&](const auto& typed) {
                const auto& other = std::get<std::decay_t<decltype(typed)>>(read);
                EXPECT_EQ(other.value, typed.value) << name;
                EXPECT_EQ(other.defaultValue, typed.defaultValue) << name;
            },
            parameter);
    }
}

TEST_F(ShaderAnnotationTest, LoadingTheSameFilesTwiceGivesEqualConfigurations)
{
    Shader again;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(again.load(path("v.vert"), path("annotated.frag"), ""));
    testing::internal::GetCapturedStderr();
    // Comparing order, groups and each parameter's kind shows a second load reads the annotations
    // the same way.
    EXPECT_EQ(again.shaderConfig().paramOrder, m_shader.shaderConfig().paramOrder);
    EXPECT_EQ(again.shaderConfig().groups, m_shader.shaderConfig().groups);
    ASSERT_EQ(again.shaderConfig().params.size(), m_shader.shaderConfig().params.size());
    for (const auto& [name, parameter] : m_shader.shaderConfig().params)
        EXPECT_EQ(again.shaderConfig().params.at(name).index(), parameter.index()) << name;
}

// The missing effect fails before anything is built, so the program, gain and both groups, Colour
// and Motion, all remain.
TEST_F(ShaderAnnotationTest, AMissingEffectFileKeepsTheProgramAndTheConfiguration)
{
    write("host.frag", EFFECT_HOST);
    const GLuint program = m_shader.program();
    EXPECT_FALSE(m_shader.load(path("v.vert"), path("host.frag"), path("missing.glsl")));
    EXPECT_EQ(m_shader.program(), program);
    EXPECT_TRUE(m_shader.shaderConfig().params.contains("gain"));
    EXPECT_EQ(m_shader.shaderConfig().groups.size(), 2u);
}

// The effect's annotated uniform becomes a parameter of the combined program; the host has no
// annotations, so shift is the whole order.
TEST_F(ShaderTest, AnEffectsAnnotatedUniformsJoinTheHostsParameters)
{
    write("host.frag", EFFECT_HOST);
    write("tint.glsl", "uniform vec2 shift; // {\"default\": [0.25, 0.5], \"group\": \"Effect\"}\n"
                       "void extMain(inout vec4 color, vec2 coord) { color.rg += shift * coord; }\n");
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("host.frag"), path("tint.glsl")));
    const auto& shift = std::get<Vec2Parameter>(shader.shaderConfig().params.at("shift"));
    EXPECT_EQ(shift.value, glm::vec2(0.25f, 0.5f));
    EXPECT_EQ(shader.shaderConfig().paramOrder, std::vector<std::string>{"shift"});
}

// Static parsing with no GL. Skipped: the 100000-space object, the line of braces, two uniforms on
// one line and a comment on the next line. The CR of a CRLF ending stays out of the JSON, and
// extra spaces around type and name are tolerated.
TEST(ShaderAnnotations, HostileLinesAreSkippedWithoutHarm)
{
    const std::string longObject = "uniform float gain; // {" + std::string(100000, ' ') + "}";
    const std::string braces(100000, '{');
    const std::string source = longObject + "\n" + braces + "\n" +
                               "uniform float ok; // {\"default\": 0.5}\r\n" +
                               "  uniform   int   n ;//{}\n" + "uniform float a; uniform float b; // {}\n" +
                               "uniform float late;\n// {\"default\": 0.5}\n";
    const auto annotations = Shader::findUniformAnnotations(source);
    ASSERT_EQ(annotations.size(), 2u);
    EXPECT_EQ(annotations[0].type, "float");
    EXPECT_EQ(annotations[0].name, "ok");
    EXPECT_EQ(annotations[0].json, "{\"default\": 0.5}");
    EXPECT_EQ(annotations[1].type, "int");
    EXPECT_EQ(annotations[1].name, "n");
    EXPECT_EQ(annotations[1].json, "{}");
}

TEST(ShaderAnnotations, TheObjectRunsFromTheFirstToTheLastBraceOfTheLine)
{
    // The JSON text is not validated here; it runs from the first opening to the last closing
    // brace, trailing text included.
    const auto annotations = Shader::findUniformAnnotations("uniform float x; // {\"a\": 1} trailing } text\n");
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0].json, "{\"a\": 1} trailing }");
}

// Paths are relative, so this passes only when run from a directory holding the shipped shaders
// folder.
TEST(DeploymentShaders, ThePlayerPairAndThePlaneProgramLink)
{
    ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
    Shader pass;
    EXPECT_TRUE(pass.load("shaders/pass.vert", "shaders/pass.frag", ""));
    Shader plane;
    EXPECT_TRUE(plane.load("shaders/plane_with_effects.vert", "shaders/plane_with_effects.frag", ""));
}

// The demo's own generative shaders and effects keep to the contract and declare annotated
// parameters.
TEST(DeploymentShaders, EveryDemoShaderLinksWithItsHostAndAnnotatesItsParameters)
{
    ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
    struct Kind {
        std::string folder;
        std::string vertex;
        std::string host;
    };
    // A generative shader is the fragment for pass.vert; an effect is spliced into the plane host.
    const Kind kinds[] = {
        {"shaders/demo/generative", "shaders/pass.vert", ""},
        {"shaders/demo/effect", "shaders/plane_with_effects.vert", "shaders/plane_with_effects.frag"},
    };
    for (const Kind& kind : kinds) {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(kind.folder)) {
            const std::string file = entry.path().string();
            Shader shader;
            testing::internal::CaptureStderr();
            const bool loaded = kind.host.empty() ? shader.load(kind.vertex, file, "")
                                                  : shader.load(kind.vertex, kind.host, file);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(loaded) << file << "\n" << log;
            EXPECT_FALSE(shader.shaderConfig().paramOrder.empty()) << file;
            // Beyond the plane program's two groups of built-in adjustments, for an effect.
            EXPECT_GT(shader.shaderConfig().groups.size(), kind.host.empty() ? 0u : 2u) << file;
            ++count;
        }
        // At least three shaders per folder, so an empty or misplaced folder fails instead of
        // passing with no checks.
        EXPECT_GE(count, 3) << kind.folder;
    }
}

} // namespace
