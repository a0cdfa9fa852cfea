#pragma once

#include "ShaderConfig.h"

#include <GLES3/gl31.h>

#include <glm/mat2x2.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include <set>
#include <string>
#include <vector>

struct ShaderSources;

// One GLSL program with the adjustable parameters its source declares. It owns its GL
// program: a Shader cannot be copied, and moving it hands the program over, so every program is
// deleted exactly once.
class Shader {
public:
    // A uniform declaration annotated with a JSON object behind a line comment.
    struct UniformAnnotation {
        std::string type;
        std::string name;
        std::string json;
    };

    // Longer lines are not scanned for annotations: an annotation is one short line, and a
    // hostile source must not cost more than a glance per line.
    static constexpr size_t MAX_ANNOTATION_LINE = 1024;

    // The GLSL compiler recurses over a source on the caller's stack and may hold the main loop
    // for seconds on a long one: a source or effect file larger than this is refused before it is
    // read whole, as one that does not compile.
    static constexpr size_t MAX_SOURCE_SIZE = 64 * 1024;
    // The stack of the thread the application runs on: the compiler's recursion over a source of
    // that size made of one long expression takes under 16 MB on Mesa, where the usual 8 MB ends
    // the process.
    static constexpr size_t COMPILER_STACK_SIZE = 64 << 20;

    // The annotated declarations of a source, line by line, in source order.
    static std::vector<UniformAnnotation> findUniformAnnotations(const std::string& source);
    // The fragment source that is compiled: with the effect, when there is one, at its markers.
    static std::string fragmentSource(const ShaderSources& sources);
    // The parameters a program built from the sources starts with, for uniforms of the names and
    // kinds given: the defaults of each kind, with the fragment source's annotations applied, as a
    // load makes them. Whatever the given parameters hold besides their kinds plays no part.
    static ShaderConfig defaultsOf(const ShaderConfig& kinds, const ShaderSources& sources);

    Shader() = default;
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    Shader(Shader&& other) noexcept;
    Shader& operator=(Shader&& other) noexcept;

    // The effect file may be empty (no effect). On success the program is replaced; on any
    // failure the loaded program and its parameters stay.
    bool load(const std::string& vertexFile, const std::string& fragmentFile, const std::string& effectFile);
    // The same from sources read already: what was checked is what is compiled.
    bool load(const ShaderSources& sources);
    bool load(const std::string& computeFile);

    void activate() const;
    static void deactivate();

    // The caller activates the program first. A name the program lacks gives false, silently.
    bool setValue(const std::string& name, float value) const;
    bool setValue(const std::string& name, int value) const;
    bool setValue(const std::string& name, const glm::vec2& value) const;
    bool setValue(const std::string& name, const glm::ivec2& value) const;
    bool setValue(const std::string& name, const glm::mat2& value) const;
    bool setValue(const std::string& name, const glm::mat4& value) const;
    // A sampler the program lacks is told once per program: the players bind theirs for every
    // strip of every frame.
    bool bindUniformLocation(const std::string& name, int textureUnit) const;
    // Every parameter as a uniform of its kind, in ascending name order; names the program
    // lacks are skipped.
    void setValues(const ShaderConfig& config) const;

    // The parameters built at the last successful load.
    const ShaderConfig& shaderConfig() const { return m_shaderConfig; }
    GLuint program() const { return m_shaderProgram; }
    // The stage compiled last; after a complete load, the fragment source with the effect injected.
    const std::string& source() const { return m_shaderSrc; }

private:
    // The file name is for messages.
    GLuint loadShaderByType(const std::string& source, const std::string& fileName, GLenum type);
    void createShaderConfigFromUniforms();
    // The annotations of the source applied to the parameters the config holds.
    static void extractUniformMetadata(const std::string& source, ShaderConfig& config);
    static void parseUnifromJson(const std::string& uniformName, const std::string& type, const std::string& json,
                                 ShaderConfig& config);
    GLint uniformLocation(const std::string& name) const;
    template <typename Setter>
    bool setUniform(const std::string& name, Setter set) const;
    void deleteProgram();

    GLuint m_shaderProgram = 0;
    ShaderConfig m_shaderConfig;
    std::string m_shaderSrc;
    mutable std::set<std::string> m_missingSamplers;
};
