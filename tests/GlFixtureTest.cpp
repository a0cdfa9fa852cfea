/*
 * Checks that the fixture's context reports OpenGL ES 3, that GLHelper can initialise inside it,
 * that clears and texture draws read back pixel for pixel, and that a swap can be captured along
 * with its pixels. The two helpers in the anonymous namespace build a one-texture copy program.
 * Only the framebuffer test uses that program: it draws a 2×2 texture into a GlFramebuffer and
 * reads back the result. Each test cleans up the GL objects it creates.
 */
#include "support/GlFixture.h"

#include "GLHelper.h"

#include <string>

namespace {

// A failed compile is only recorded as a non-fatal expectation, so the shader is still returned
// and the caller goes on.
GLuint compile(GLenum type, const char* source)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_EQ(ok, GL_TRUE);
    return shader;
}

// Copies a texture onto the bound framebuffer through a full-screen triangle.
GLuint makeCopyProgram()
{
    // No vertex buffer is read; gl_VertexID 0, 1 and 2 give (-1,-1), (3,-1) and (-1,3). That
    // single triangle covers the whole clip square, and uv runs from 0 to 1 across the visible
    // part.
    const GLuint vertex = compile(GL_VERTEX_SHADER, R"(#version 300 es
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
    uv = (p + 1.0) * 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
})");
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, R"(#version 300 es
precision mediump float;
uniform sampler2D image;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(image, uv); })");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Shaders deleted while attached are only flagged for deletion, so the program still links and
    // keeps them.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_EQ(ok, GL_TRUE);
    return program;
}

} // namespace

using GlFixtureTest = GlFixture;

TEST_F(GlFixtureTest, IsAnOpenGlEs3ContextOnMesa)
{
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // rfind with position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(version.rfind("OpenGL ES 3.", 0), 0u) << version;
    EXPECT_TRUE(GLHelper::init()) << "the players' entry points are found through SDL in this context";
}

TEST_F(GlFixtureTest, ClearsTheWindowAndReadsItBack)
{
    glViewport(0, 0, gl.width(), gl.height());
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Checking two opposite corners shows the clear reached the whole viewport, not only part of
    // it.
    EXPECT_EQ(readPixel(0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(readPixel(gl.width() - 1, gl.height() - 1), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST_F(GlFixtureTest, DrawsATextureIntoAFramebuffer)
{
    // Four texels, bottom row first as GL counts: red, green / blue, white.
    const uint8_t texels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    const GLuint texture = createTexture(2, 2, texels, GL_RGB);
    GlFramebuffer target(2, 2);
    ASSERT_TRUE(target.complete());
    target.bind();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    const GLuint program = makeCopyProgram();
    GLuint vertexArray = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The RGB texels come back as RGBA with alpha 255, in the same bottom-row-first order. A 2×2
    // target samples exactly at texel centres, so no neighbouring colours blend.
    const std::vector<uint8_t> expected = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(readPixels(0, 0, 2, 2), expected);

    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
    glDeleteTextures(1, &texture);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(GlFixtureTest, SwapsCanBeCapturedBeforeTheyHappen)
{
    // The capture holds the back buffer as it was before the swap, so the blue clear can be
    // checked after glSwapWindow returns.
    gl.sdl().captureSwaps = true;
    glViewport(0, 0, gl.width(), gl.height());
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    gl.sdl().glSwapWindow(gl.window());

    ASSERT_EQ(gl.sdl().captures.size(), 1u);
    const SwapCapture& capture = gl.sdl().captures[0];
    EXPECT_EQ(capture.width, gl.width());
    EXPECT_EQ(capture.height, gl.height());
    const uint8_t* centre = capture.pixel(gl.width() / 2, gl.height() / 2);
    EXPECT_EQ((std::array<uint8_t, 4>{centre[0], centre[1], centre[2], centre[3]}),
              (std::array<uint8_t, 4>{0, 0, 255, 255}));
}
