/*
 * Compiles and links GLSL programs for a Shader and builds its adjustable parameters from the
 * linked program's active uniforms, refined by JSON annotations written beside their declarations
 * in the fragment source. A load compiles each stage through loadShaderByType and links with fixed
 * attribute locations. Only after a successful link does it swap in the new program, rebuild the
 * config from the active uniforms, and apply the annotations found by the hand-written line
 * scanner. defaultsOf builds the same parameters without touching GL, starting from given kinds
 * instead of a program. Annotation values are parsed without exceptions and converted key by key
 * to the parameter's kind, so a value that does not fit leaves the earlier one.
 */
#include "Shader.h"

#include "ShaderSources.h"
#include "platform/Sdl.h"
#include "strhlpr.h"

#include <glm/gtc/type_ptr.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace {

// Markers in the fragment source: the effect's text goes in place of this one, and the call below
// goes in place of the next.
const std::string EXT_MAIN_DEF_MARKER = "//###EXT_MAIN_DEF###";
const std::string EXT_MAIN_USE_MARKER = "//###EXT_MAIN_USE###";
const std::string EXT_MAIN_CALL = "extMain(color, coord);";

void logShaderInfo(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one byte is allocated even when the driver reports an empty log. The terminator is
    // written first, so an empty or unwritten log prints as an empty line.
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
    // Same pattern as logShaderInfo, for the program's link log.
    std::unique_ptr<char[]> log(new (std::nothrow) char[length > 0 ? length : 1]);
    if (!log) {
        platform::Sdl::log("Couldn't get shader link log; out of memory\n");
        return;
    }
    log[0] = '\0';
    glGetProgramInfoLog(program, length > 0 ? length : 1, nullptr, log.get());
    platform::Sdl::log("%s\n", log.get());
}

// Deletes the program when it does not link.
bool linkProgram(GLuint program)
{
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        platform::Sdl::log("Linking shader failed!");
        logProgramInfo(program);
        // glCreateProgram may have returned 0, and deleting that name is skipped.
        if (program != 0)
            glDeleteProgram(program);
        return false;
    }
    return true;
}

using Json = nlohmann::json;

// A JSON number as a value of the parameter's kind; numbers the kind cannot hold are ignored.
std::optional<int32_t> intFrom(const Json& value)
{
    // Only integer JSON numbers qualify, so 3.0, which parses as a float, is refused for an int
    // parameter. Unsigned and signed storage are checked separately, so 4294967296 or -2147483649
    // give nothing instead of wrapping.
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return std::nullopt;
        return static_cast<int32_t>(number);
    }
    const int64_t number = value.get<int64_t>();
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(number);
}

std::optional<float> toFloat(double number)
{
    // The negated comparison also refuses NaN, since any comparison with NaN is false; 1e39 is
    // beyond float's range and gives nothing as well.
    if (!(std::abs(number) <= std::numeric_limits<float>::max()))
        return std::nullopt;
    return static_cast<float>(number);
}

std::optional<float> floatFrom(const Json& value)
{
    // Only numbers stored as floating point are taken: an annotation value of 1 is ignored for a
    // float parameter, while 1.0 is accepted.
    if (!value.is_number_float())
        return std::nullopt;
    return toFloat(value.get<double>());
}

// Vector components accept any number, converted to the component type.
std::optional<float> componentFrom(const Json& value, float)
{
    if (!value.is_number())
        return std::nullopt;
    return toFloat(value.get<double>());
}

// Truncates toward zero, so 2.7 becomes 2 and -2.7 becomes -2. The open bounds one beyond the
// int32 range let 2147483647.9 through as 2147483647 and refuse NaN.
std::optional<int> componentFrom(const Json& value, int)
{
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    if (!(number > std::numeric_limits<int32_t>::min() - 1.0 && number < std::numeric_limits<int32_t>::max() + 1.0))
        return std::nullopt;
    return static_cast<int>(number);
}

// Only a two-element array counts. A component that is not a usable number keeps the target's
// current value, so [0.5, "x"] changes only the first component and still reports success.
// target[i] serves only to pick the float or int overload.
template <typename Vec>
bool applyVector(const Json& value, Vec& target)
{
    if (!value.is_array() || value.size() != 2)
        return false;
    for (int i = 0; i < 2; ++i)
        if (const auto component = componentFrom(value[i], target[i]))
            target[i] = *component;
    return true;
}

// The reference argument only selects the overload for the scalar kinds.
std::optional<int32_t> valueOfKind(const Json& value, const int32_t&) { return intFrom(value); }
std::optional<float> valueOfKind(const Json& value, const float&) { return floatFrom(value); }

template <typename T>
std::optional<T> valueOfKind(const Json& value, const T& current)
{
    // Starts from the current value, so components that fail to convert keep it. A value that is
    // not a two-element array gives nothing.
    T result = current;
    if (!applyVector(value, result))
        return std::nullopt;
    return result;
}

// The keys in the order they are applied.
template <typename Parameter>
void applyAnnotation(const Json& annotation, Parameter& parameter)
{
    if (const auto name = annotation.find("name"); name != annotation.end() && name->is_string())
        parameter.name = name->template get<std::string>();
    // default sets both the live value and the value to reset to. min, max and step are each taken
    // on their own; none is checked against the others or against the default.
    if (const auto value = annotation.find("default"); value != annotation.end())
        if (const auto kindValue = valueOfKind(*value, parameter.value)) {
            parameter.value = *kindValue;
            parameter.defaultValue = *kindValue;
        }
    if (const auto value = annotation.find("min"); value != annotation.end())
        if (const auto kindValue = valueOfKind(*value, parameter.min))
            parameter.min = *kindValue;
    if (const auto value = annotation.find("max"); value != annotation.end())
        if (const auto kindValue = valueOfKind(*value, parameter.max))
            parameter.max = *kindValue;
    if (const auto value = annotation.find("step"); value != annotation.end())
        if (const auto kindValue = valueOfKind(*value, parameter.step))
            parameter.step = *kindValue;
}

template <typename Parameter>
bool applyIfKind(const Json& annotation, ParameterVariant& entry)
{
    // Applies only when the entry already holds that kind: an annotation on a line declaring vec2,
    // for a uniform the program reports as float, changes nothing.
    Parameter* parameter = std::get_if<Parameter>(&entry);
    if (parameter)
        applyAnnotation(annotation, *parameter);
    return parameter != nullptr;
}

// The source with the effect at its markers.
std::string injected(std::string source, const std::string& effect)
{
    strhlpr::searchAndReplace(source, EXT_MAIN_DEF_MARKER, effect);
    strhlpr::searchAndReplace(source, EXT_MAIN_USE_MARKER, EXT_MAIN_CALL);
    return source;
}

// The parameter a uniform of the GL type starts as, before its annotations; nothing for a type
// that is no parameter.
std::optional<ParameterVariant> parameterOfType(GLenum type, const std::string& uniform)
{
    // Each kind's starting value, range and step: an int starts at 0 within [0, 100] with step 1,
    // while an ivec2 starts at (1, 1) within [(0,0), (10,10)]. Samplers, matrices and every other
    // GL type give nothing, so they never become parameters.
    switch (type) {
    case GL_INT:
        return IntParameter(uniform, 0, 0, 100, 1);
    case GL_FLOAT:
        return FloatParameter(uniform, 0.0f, 0.0f, 1.0f, 0.01f);
    case GL_FLOAT_VEC2:
        return Vec2Parameter(uniform, {0.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.01f, 0.01f});
    case GL_INT_VEC2:
        return IVec2Parameter(uniform, {1, 1}, {0, 0}, {10, 10}, {1, 1});
    default:
        return std::nullopt;
    }
}

// The GL type of the uniforms a parameter of this kind stands for.
GLenum glTypeOf(const ParameterVariant& parameter)
{
    // A kind not matched by the first three branches is treated as GL_INT_VEC2.
    return std::visit(
        [](const auto& typed) -> GLenum {
            using Kind = std::decay_t<decltype(typed)>;
            if constexpr (std::is_same_v<Kind, IntParameter>)
                return GL_INT;
            else if constexpr (std::is_same_v<Kind, FloatParameter>)
                return GL_FLOAT;
            else if constexpr (std::is_same_v<Kind, Vec2Parameter>)
                return GL_FLOAT_VEC2;
            else
                return GL_INT_VEC2;
        },
        parameter);
}

// The annotation pattern, matched on one line:
//     ^\s*uniform\s+(\w+)\s+(\w+)\s*;\s*//\s*(\{.*\})
// Written out by hand, so that it runs in linear time without backtracking.
class LineScanner {
public:
    explicit LineScanner(std::string_view line) : m_line(line) {}

    // Returns how many characters were consumed, so a caller can require at least one, as \s+
    // does. Carriage return and newline never occur here, because the caller splits lines on them.
    size_t skipSpaces()
    {
        const size_t start = m_position;
        while (m_position < m_line.size() && isSpace(m_line[m_position]))
            ++m_position;
        return m_position - start;
    }

    // Gives an empty view, with the position unchanged, when no word character stands at the
    // position.
    std::string_view word()
    {
        const size_t start = m_position;
        while (m_position < m_line.size() && isWordCharacter(m_line[m_position]))
            ++m_position;
        return m_line.substr(start, m_position - start);
    }

    bool literal(std::string_view text)
    {
        // substr stops at the end of the line, so a literal that would run past it just fails to
        // match.
        if (m_line.substr(m_position, text.size()) != text)
            return false;
        m_position += text.size();
        return true;
    }

    // From the brace here to the last closing brace of the line.
    std::string_view braces() const
    {
        // The last '}' anywhere on the line is used, like the greedy .*; for instance, {"min":1}
        // // {x} is taken whole and then fails to parse as JSON.
        if (m_position >= m_line.size() || m_line[m_position] != '{')
            return {};
        const size_t close = m_line.rfind('}');
        if (close == std::string_view::npos || close <= m_position)
            return {};
        return m_line.substr(m_position, close - m_position + 1);
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
    static bool isWordCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    std::string_view m_line;
    size_t m_position = 0;
};

std::optional<Shader::UniformAnnotation> matchAnnotation(std::string_view line)
{
    // For example, `  uniform float gain; // {"min": 0.0}` gives type float, name gain and the
    // JSON {"min": 0.0}. `uniform lowp float gain;` gives nothing, because after the word float no
    // semicolon follows; a declaration with no trailing comment gives nothing either.
    LineScanner scan(line);
    scan.skipSpaces();
    if (!scan.literal("uniform") || scan.skipSpaces() == 0)
        return std::nullopt;
    const std::string_view type = scan.word();
    if (type.empty() || scan.skipSpaces() == 0)
        return std::nullopt;
    const std::string_view name = scan.word();
    if (name.empty())
        return std::nullopt;
    scan.skipSpaces();
    if (!scan.literal(";"))
        return std::nullopt;
    scan.skipSpaces();
    if (!scan.literal("//"))
        return std::nullopt;
    scan.skipSpaces();
    const std::string_view json = scan.braces();
    if (json.empty())
        return std::nullopt;
    return Shader::UniformAnnotation{std::string(type), std::string(name), std::string(json)};
}

} // namespace

std::vector<Shader::UniformAnnotation> Shader::findUniformAnnotations(const std::string& source)
{
    std::vector<UniformAnnotation> annotations;
    size_t lineStart = 0;
    // Lines end at CR or LF, so CRLF yields an empty line in between, which matches nothing.
    // Looping while lineStart <= size scans a last line that has no terminator; after it,
    // lineStart becomes size + 1 and the loop ends.
    while (lineStart <= source.size()) {
        size_t lineEnd = source.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = source.size();
        if (lineEnd - lineStart <= MAX_ANNOTATION_LINE)
            if (auto annotation = matchAnnotation(std::string_view(source).substr(lineStart, lineEnd - lineStart)))
                annotations.push_back(std::move(*annotation));
        lineStart = lineEnd + 1;
    }
    return annotations;
}

Shader::~Shader()
{
    deleteProgram();
}

Shader::Shader(Shader&& other) noexcept
    : m_shaderProgram(other.m_shaderProgram),
      m_shaderConfig(std::move(other.m_shaderConfig)),
      m_shaderSrc(std::move(other.m_shaderSrc)),
      m_missingSamplers(std::move(other.m_missingSamplers))
{
    // The moved-from object keeps program 0, so its destructor deletes nothing.
    other.m_shaderProgram = 0;
}

Shader& Shader::operator=(Shader&& other) noexcept
{
    // Without this check, the program that is about to be kept would be deleted.
    if (this == &other)
        return *this;
    deleteProgram();
    m_shaderProgram = other.m_shaderProgram;
    m_shaderConfig = std::move(other.m_shaderConfig);
    m_shaderSrc = std::move(other.m_shaderSrc);
    m_missingSamplers = std::move(other.m_missingSamplers);
    other.m_shaderProgram = 0;
    return *this;
}

bool Shader::load(const std::string& vertexFile, const std::string& fragmentFile, const std::string& effectFile)
{
    // When the sources cannot be read, no GL work happens and the current program stays.
    const std::optional<ShaderSources> sources = ShaderSources::read({vertexFile, fragmentFile, effectFile});
    return sources && load(*sources);
}

bool Shader::load(const ShaderSources& sources)
{
    const std::string& vertexFile = sources.files.vertex;
    const std::string& fragmentFile = sources.files.fragment;
    // The fragment stage is compiled second on purpose: loadShaderByType leaves m_shaderSrc
    // holding the last stage, the fragment source with its effect, which extractUniformMetadata
    // reads below.
    const GLuint vertexShader = loadShaderByType(sources.vertex, vertexFile, GL_VERTEX_SHADER);
    if (vertexShader == 0) {
        platform::Sdl::log("Couldn't load vertex shader: %s\n", vertexFile.c_str());
        return false;
    }
    const GLuint fragmentShader = loadShaderByType(fragmentSource(sources), fragmentFile, GL_FRAGMENT_SHADER);
    if (fragmentShader == 0) {
        platform::Sdl::log("Couldn't load fragent shader: %s\n", fragmentFile.c_str());
        glDeleteShader(vertexShader);
        return false;
    }

    // The program drawn so far stays until the new one has linked: a plane or player whose new
    // source is broken keeps drawing instead of going blank.
    const GLuint program = glCreateProgram();
    if (program == 0)
        platform::Sdl::log("Couldn't create shader program\n");

    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glBindAttribLocation(program, 0, "in_Position");
    glBindAttribLocation(program, 1, "in_TexCoord");
    const bool linked = linkProgram(program);
    if (linked) {
        // The old program is deleted only now. The parameters are rebuilt from nothing, so
        // uniforms dropped by the new source disappear. The new program stays bound during the
        // rebuild, and afterwards no program is in use.
        deleteProgram();
        m_shaderProgram = program;
        activate();
        m_shaderConfig = ShaderConfig();
        createShaderConfigFromUniforms();
        extractUniformMetadata(m_shaderSrc, m_shaderConfig);
        deactivate();
    }

    // Both shaders are flagged for deletion whatever the outcome: attached to a linked program
    // they live on with it, and after a failed link the program they were attached to is already
    // gone.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return linked;
}

bool Shader::load(const std::string& computeFile)
{
    const std::optional<std::string> source = ShaderSources::readFile(computeFile);
    if (!source)
        return false;

    // m_shaderSrc ends up as the compute source.
    const GLuint computeShader = loadShaderByType(*source, computeFile, GL_COMPUTE_SHADER);
    if (computeShader == 0) {
        platform::Sdl::log("Couldn't load compute shader: %s\n", computeFile.c_str());
        return false;
    }

    const GLuint program = glCreateProgram();
    if (program == 0)
        platform::Sdl::log("Couldn't create compute shader program\n");

    glAttachShader(program, computeShader);
    const bool linked = linkProgram(program);
    if (linked) {
        deleteProgram();
        m_shaderProgram = program;
        // No parameters are derived for a compute program; the config is only emptied.
        m_shaderConfig = ShaderConfig();
    }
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
    // Without a program, -1 is returned, the value GL gives for an unknown name, so the setters
    // treat both cases alike.
    if (m_shaderProgram == 0)
        return -1;
    return glGetUniformLocation(m_shaderProgram, name.c_str());
}

template <typename Setter>
bool Shader::setUniform(const std::string& name, Setter set) const
{
    // set runs only for a found location, and it writes to whichever program is active, which the
    // caller must have made this one.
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

void Shader::setValues(const ShaderConfig& config) const
{
    for (const auto& [name, parameter] : config.params)
        std::visit([&](const auto& typed) { setValue(name, typed.value); }, parameter);
}

bool Shader::bindUniformLocation(const std::string& name, int textureUnit) const
{
    const GLint location = uniformLocation(name);
    if (location < 0) {
        // insert reports true only on the first miss of a name. deleteProgram clears the set, so a
        // new program reports its missing samplers again.
        if (m_missingSamplers.insert(name).second)
            platform::Sdl::log("ERROR: Couldn't get uniform location with this name: %s", name.c_str());
        return false;
    }
    glUniform1i(location, textureUnit);
    return true;
}

GLuint Shader::loadShaderByType(const std::string& source, const std::string& fileName, GLenum type)
{
    // Set before compiling and cleared on failure, so source() is empty after a failed stage. A
    // nonzero result is a shader the caller must delete.
    m_shaderSrc = source;

    const GLuint shader = glCreateShader(type);
    const char* text = m_shaderSrc.c_str();
    glShaderSource(shader, 1, &text, nullptr);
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

void Shader::createShaderConfigFromUniforms()
{
    GLint count = 0;
    glGetProgramiv(m_shaderProgram, GL_ACTIVE_UNIFORMS, &count);
    for (GLint index = 0; index < count; ++index) {
        char name[256] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(m_shaderProgram, static_cast<GLuint>(index), sizeof(name), &length, &size, &type, name);
        // Uniform arrays report a size above 1 and are skipped.
        if (size != 1) {
            platform::Sdl::log("Uniforms of size > 0 (arrays/structs) are not supported.\n");
            continue;
        }
        // The 256-byte buffer cuts longer names short; length counts the characters written,
        // without the terminator.
        const std::string uniform(name, static_cast<size_t>(length));
        if (std::optional<ParameterVariant> parameter = parameterOfType(type, uniform))
            m_shaderConfig.params[uniform] = std::move(*parameter);
    }
}

std::string Shader::fragmentSource(const ShaderSources& sources)
{
    return sources.hasEffect() ? injected(sources.fragment, sources.effect) : sources.fragment;
}

ShaderConfig Shader::defaultsOf(const ShaderConfig& kinds, const ShaderSources& sources)
{
    ShaderConfig config;
    // Only each entry's kind is read. It is turned back into a GL type, so parameterOfType builds
    // the same fresh defaults a load would without a GL program.
    for (const auto& [uniform, parameter] : kinds.params)
        if (std::optional<ParameterVariant> fresh = parameterOfType(glTypeOf(parameter), uniform))
            config.params[uniform] = std::move(*fresh);
    extractUniformMetadata(fragmentSource(sources), config);
    return config;
}

void Shader::extractUniformMetadata(const std::string& source, ShaderConfig& config)
{
    for (const UniformAnnotation& annotation : findUniformAnnotations(source))
        parseUnifromJson(annotation.name, annotation.type, annotation.json, config);
}

void Shader::parseUnifromJson(const std::string& uniformName, const std::string& type, const std::string& json,
                              ShaderConfig& config)
{
    // Annotations for uniforms the config lacks, such as ones the linker removed as unused, are
    // dropped before any parsing.
    const auto entry = config.params.find(uniformName);
    if (entry == config.params.end())
        return;
    // Strict JSON without exceptions: a malformed annotation is ignored and adds nothing.
    const Json annotation = Json::parse(json, nullptr, false);
    if (annotation.is_discarded() || !annotation.is_object())
        return;

    if (const auto group = annotation.find("group"); group != annotation.end() && group->is_string()) {
        // A uniform annotated on two lines is added to its group, and to paramOrder, twice.
        config.groups[group->get<std::string>()].push_back(uniformName);
    }

    // The type written in the source picks the kind. A type outside these four, or one that
    // differs from the program's, leaves the values as they were but still records the group and
    // the order.
    if (type == "int")
        applyIfKind<IntParameter>(annotation, entry->second);
    else if (type == "float")
        applyIfKind<FloatParameter>(annotation, entry->second);
    else if (type == "vec2")
        applyIfKind<Vec2Parameter>(annotation, entry->second);
    else if (type == "ivec2")
        applyIfKind<IVec2Parameter>(annotation, entry->second);

    config.paramOrder.push_back(uniformName);
}

void Shader::deleteProgram()
{
    if (m_shaderProgram != 0)
        glDeleteProgram(m_shaderProgram);
    m_shaderProgram = 0;
    // This is what lets each new program report its own missing samplers once.
    m_missingSamplers.clear();
}
