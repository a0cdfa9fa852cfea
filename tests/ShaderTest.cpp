#include "Shader.h"

#include "support/SurfacelessGl.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/type_ptr.hpp>

#include <string>

using testing::HasSubstr;
using testing::Not;

namespace {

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

const std::string EFFECT = "void extMain(inout vec4 color, vec2 coord) { color.rg *= coord; }";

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

const std::string COMPUTE = R"(#version 310 es
layout(local_size_x = 1) in;
void main() {}
)";

class ShaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
        write("v.vert", VERTEX);
        write("f.frag", FRAGMENT);
    }

    std::string write(const std::string& name, const std::string& content)
    {
        writeFile(m_dir / name, content);
        return path(name);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    TempDir m_dir;
};

TEST_F(ShaderTest, LoadLinksAndBindsTheAttributeNamesToLocationsZeroAndOne)
{
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("f.frag"), ""));
    ASSERT_NE(shader.program(), 0u);
    EXPECT_EQ(glGetAttribLocation(shader.program(), "in_Position"), 0);
    EXPECT_EQ(glGetAttribLocation(shader.program(), "in_TexCoord"), 1);
    EXPECT_EQ(shader.source(), FRAGMENT);
}

TEST_F(ShaderTest, EveryLoadFailureGivesItsMessageAndLeavesTheLoadedProgram)
{
    write("broken.vert", "#version 300 es\nvoid main() { gl_Position = nonsense; }\n");
    write("broken.frag", "#version 300 es\nprecision highp float;\nout vec4 c;\nvoid main() { c = nonsense; }\n");
    write("mismatch.frag", "#version 300 es\nprecision highp float;\nin vec3 texCoord;\nout vec4 c;\n"
                           "void main() { c = vec4(texCoord, 1.0); }\n");
    std::filesystem::create_directories(m_dir / "folder.frag");
    const std::string tooLong(5000, 'x');

    struct Case {
        const char* name;
        std::string vertex;
        std::string fragment;
        std::string effect;
        std::vector<std::string> messages;
        bool programKept;
    };
    const Case cases[] = {
        {"missing vertex file", path("none.vert"), path("f.frag"), "", {}, true},
        {"fragment is a folder", path("v.vert"), path("folder.frag"), "", {}, true},
        {"missing effect file", path("v.vert"), path("f.frag"), path("none.glsl"), {}, true},
        {"path too long for the file system", tooLong, path("f.frag"), "", {}, true},
        {"vertex does not compile", path("broken.vert"), path("f.frag"), "",
         {"Compilation of shader " + path("broken.vert") + " failed:",
          "Couldn't load vertex shader: " + path("broken.vert")},
         true},
        {"fragment does not compile", path("v.vert"), path("broken.frag"), "",
         {"Compilation of shader " + path("broken.frag") + " failed:",
          "Couldn't load fragent shader: " + path("broken.frag")},
         true},
        {"stages do not link", path("v.vert"), path("mismatch.frag"), "", {"Linking shader failed!"}, false},
    };

    for (const Case& c : cases) {
        Shader shader;
        ASSERT_TRUE(shader.load(path("v.vert"), path("f.frag"), ""));
        const GLuint loaded = shader.program();

        testing::internal::CaptureStderr();
        EXPECT_FALSE(shader.load(c.vertex, c.fragment, c.effect)) << c.name;
        const std::string printed = testing::internal::GetCapturedStderr();
        if (c.messages.empty()) {
            EXPECT_EQ(printed, "") << c.name;
        }
        for (const std::string& message : c.messages)
            EXPECT_THAT(printed, HasSubstr(message)) << c.name;
        if (c.programKept) {
            EXPECT_EQ(shader.program(), loaded) << c.name;
            EXPECT_TRUE(glIsProgram(loaded)) << c.name;
        } else {
            EXPECT_EQ(shader.program(), 0u) << c.name;
            EXPECT_FALSE(glIsProgram(loaded)) << c.name << ": the replaced program is deleted";
        }
    }
}

TEST_F(ShaderTest, AFailedCompilationEmptiesTheSource)
{
    write("host.frag", EFFECT_HOST);
    write("bad.glsl", "this is not GLSL");
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("f.frag"), ""));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(shader.load(path("v.vert"), path("host.frag"), path("bad.glsl")));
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
    expected.replace(expected.find("//###EXT_MAIN_DEF###"), 20, EFFECT);
    for (int i = 0; i < 2; ++i)
        expected.replace(expected.find("//###EXT_MAIN_USE###"), 20, "extMain(color, coord);");
    EXPECT_EQ(shader.source(), expected);
}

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
    EXPECT_TRUE(glIsProgram(program));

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
    EXPECT_FALSE(glIsProgram(first) && first != shader.program());
}

TEST_F(ShaderTest, SetValueSetsEveryKindAndReportsMissingNames)
{
    write("uniforms.frag", UNIFORMS_FRAGMENT);
    Shader shader;
    ASSERT_TRUE(shader.load(path("v.vert"), path("uniforms.frag"), ""));
    shader.activate();
    const GLuint program = shader.program();

    EXPECT_TRUE(shader.setValue("f", 0.25f));
    EXPECT_TRUE(shader.setValue("i", 7));
    EXPECT_TRUE(shader.setValue("v", glm::vec2(0.5f, 1.5f)));
    EXPECT_TRUE(shader.setValue("iv", glm::ivec2(3, -4)));
    EXPECT_TRUE(shader.setValue("m2", glm::mat2(1.0f, 2.0f, 3.0f, 4.0f)));
    glm::mat4 m4(1.0f);
    m4[3][2] = 9.0f;
    EXPECT_TRUE(shader.setValue("m4", m4));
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

TEST_F(ShaderTest, AnEmptyShaderSetsNothing)
{
    Shader shader;
    EXPECT_EQ(shader.program(), 0u);
    EXPECT_FALSE(shader.setValue("f", 1.0f));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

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

TEST(DeploymentShaders, ThePlayerPairAndThePlaneProgramLink)
{
    ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
    Shader pass;
    EXPECT_TRUE(pass.load("shaders/pass.vert", "shaders/pass.frag", ""));
    Shader plane;
    EXPECT_TRUE(plane.load("shaders/plane_with_effects.vert", "shaders/plane_with_effects.frag", ""));
}

} // namespace
