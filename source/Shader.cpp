#include "Shader.h"

#include "platform/Sdl.h"
#include "strhlpr.h"

#include <glm/gtc/type_ptr.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>

namespace {

const std::string EXT_MAIN_DEF_MARKER = "//###EXT_MAIN_DEF###";
const std::string EXT_MAIN_USE_MARKER = "//###EXT_MAIN_USE###";
const std::string EXT_MAIN_CALL = "extMain(color, coord);";

// An unreadable path or a file-system error is a failed load, never an exception.
bool isRegularFile(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

bool readWholeFile(const std::string& fileName, std::string& content)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        std::cerr << "Failed to open: " << fileName << std::endl;
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void logShaderInfo(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::unique_ptr<char[]> log(new (std::nothrow) char[length > 0 ? length : 1]);
    if (!log) {
        platform::Sdl::log("Couldn't get shader log; out of memory\n");
        return;
    }
    log[0] = '\0';
    glGetShaderInfoLog(shader, length > 0 ? length : 1, nullptr, log.get());
    platform::Sdl::log("%s\n", log.get());
}

void logProgramInfo(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::unique_ptr<char[]> log(new (std::nothrow) char[length > 0 ? length : 1]);
    if (!log) {
        platform::Sdl::log("Couldn't get shader link log; out of memory\n");
        return;
    }
    log[0] = '\0';
    glGetProgramInfoLog(program, length > 0 ? length : 1, nullptr, log.get());
    platform::Sdl::log("%s\n", log.get());
}

} // namespace

Shader::~Shader()
{
    deleteProgram();
}

Shader::Shader(Shader&& other) noexcept
    : m_shaderProgram(other.m_shaderProgram), m_shaderSrc(std::move(other.m_shaderSrc))
{
    other.m_shaderProgram = 0;
}

Shader& Shader::operator=(Shader&& other) noexcept
{
    if (this == &other)
        return *this;
    deleteProgram();
    m_shaderProgram = other.m_shaderProgram;
    m_shaderSrc = std::move(other.m_shaderSrc);
    other.m_shaderProgram = 0;
    return *this;
}

bool Shader::load(const std::string& vertexFile, const std::string& fragmentFile, const std::string& effectFile)
{
    if (!isRegularFile(vertexFile) || !isRegularFile(fragmentFile) ||
        (!effectFile.empty() && !isRegularFile(effectFile)))
        return false;

    const GLuint vertexShader = loadShaderByType(vertexFile, GL_VERTEX_SHADER, "");
    if (vertexShader == 0) {
        platform::Sdl::log("Couldn't load vertex shader: %s\n", vertexFile.c_str());
        return false;
    }
    const GLuint fragmentShader = loadShaderByType(fragmentFile, GL_FRAGMENT_SHADER, effectFile);
    if (fragmentShader == 0) {
        platform::Sdl::log("Couldn't load fragent shader: %s\n", fragmentFile.c_str());
        glDeleteShader(vertexShader);
        return false;
    }

    deleteProgram();
    m_shaderProgram = glCreateProgram();
    if (m_shaderProgram == 0)
        platform::Sdl::log("Couldn't create shader program\n");

    glAttachShader(m_shaderProgram, vertexShader);
    glAttachShader(m_shaderProgram, fragmentShader);
    glBindAttribLocation(m_shaderProgram, 0, "in_Position");
    glBindAttribLocation(m_shaderProgram, 1, "in_TexCoord");
    const bool linked = link();

    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return linked;
}

bool Shader::load(const std::string& computeFile)
{
    if (!isRegularFile(computeFile))
        return false;

    const GLuint computeShader = loadShaderByType(computeFile, GL_COMPUTE_SHADER, "");
    if (computeShader == 0) {
        platform::Sdl::log("Couldn't load compute shader: %s\n", computeFile.c_str());
        return false;
    }

    deleteProgram();
    m_shaderProgram = glCreateProgram();
    if (m_shaderProgram == 0)
        platform::Sdl::log("Couldn't create compute shader program\n");

    glAttachShader(m_shaderProgram, computeShader);
    const bool linked = link();
    glDeleteShader(computeShader);
    return linked;
}

void Shader::activate() const
{
    glUseProgram(m_shaderProgram);
}

void Shader::deactivate()
{
    glUseProgram(0);
}

GLint Shader::uniformLocation(const std::string& name) const
{
    if (m_shaderProgram == 0)
        return -1;
    return glGetUniformLocation(m_shaderProgram, name.c_str());
}

template <typename Setter>
bool Shader::setUniform(const std::string& name, Setter set) const
{
    const GLint location = uniformLocation(name);
    if (location < 0)
        return false;
    set(location);
    return true;
}

bool Shader::setValue(const std::string& name, float value) const
{
    return setUniform(name, [&](GLint location) { glUniform1f(location, value); });
}

bool Shader::setValue(const std::string& name, int value) const
{
    return setUniform(name, [&](GLint location) { glUniform1i(location, value); });
}

bool Shader::setValue(const std::string& name, const glm::vec2& value) const
{
    return setUniform(name, [&](GLint location) { glUniform2f(location, value.x, value.y); });
}

bool Shader::setValue(const std::string& name, const glm::ivec2& value) const
{
    return setUniform(name, [&](GLint location) { glUniform2i(location, value.x, value.y); });
}

bool Shader::setValue(const std::string& name, const glm::mat2& value) const
{
    return setUniform(name, [&](GLint location) { glUniformMatrix2fv(location, 1, GL_FALSE, glm::value_ptr(value)); });
}

bool Shader::setValue(const std::string& name, const glm::mat4& value) const
{
    return setUniform(name, [&](GLint location) { glUniformMatrix4fv(location, 1, GL_FALSE, glm::value_ptr(value)); });
}

bool Shader::bindUniformLocation(const std::string& name, int textureUnit) const
{
    const GLint location = uniformLocation(name);
    if (location < 0) {
        platform::Sdl::log("ERROR: Couldn't get uniform location with this name: %s", name.c_str());
        return false;
    }
    glUniform1i(location, textureUnit);
    return true;
}

GLuint Shader::loadShaderByType(const std::string& fileName, GLenum type, const std::string& effectFile)
{
    m_shaderSrc.clear();
    if (!readWholeFile(fileName, m_shaderSrc))
        return 0;

    if (!effectFile.empty()) {
        std::string effect;
        if (!readWholeFile(effectFile, effect)) {
            m_shaderSrc.clear();
            return 0;
        }
        strhlpr::searchAndReplace(m_shaderSrc, EXT_MAIN_DEF_MARKER, effect);
        strhlpr::searchAndReplace(m_shaderSrc, EXT_MAIN_USE_MARKER, EXT_MAIN_CALL);
    }

    const GLuint shader = glCreateShader(type);
    const char* source = m_shaderSrc.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);

    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        platform::Sdl::log("Compilation of shader %s failed:\n", fileName.c_str());
        logShaderInfo(shader);
        glDeleteShader(shader);
        m_shaderSrc.clear();
        return 0;
    }
    return shader;
}

bool Shader::link()
{
    glLinkProgram(m_shaderProgram);
    GLint linked = GL_FALSE;
    glGetProgramiv(m_shaderProgram, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        platform::Sdl::log("Linking shader failed!");
        logProgramInfo(m_shaderProgram);
        deleteProgram();
        return false;
    }
    return true;
}

void Shader::deleteProgram()
{
    if (m_shaderProgram != 0)
        glDeleteProgram(m_shaderProgram);
    m_shaderProgram = 0;
}
