/*
 * Writes the saved parameter values a program's first draw uses as text, one line per uniform, and
 * sets such text back onto a configuration. of keeps only uniforms the fragment or effect source
 * names as whole words and skips live ones and those at the program's own defaults. apply parses
 * each line into a copy of the matching parameter and keeps it only when the whole line reads.
 */
#include "ShaderValues.h"

#include "Shader.h"

#include <array>
#include <charconv>
#include <optional>
#include <type_traits>
#include <variant>

namespace {

const char* const LIVE_UNIFORMS[] = {"iTime", "analog0", "analog1", "analog2", "analog3"};

bool isLive(const std::string& uniform)
{
    for (const char* live : LIVE_UNIFORMS)
        if (uniform == live)
            return true;
    return false;
}

bool isIdentifierCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the text holds the name as a whole word.
bool names(std::string_view text, const std::string& name)
{
    // Every occurrence is tried, starting one byte past the last, so "speed" is found in "speedy *
    // speed" at its second place, between a space and the end.
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at == 0 || !isIdentifierCharacter(text[at - 1])) && (end == text.size() || !isIdentifierCharacter(text[end])))
            return true;
    }
    return false;
}

template <class Number>
void append(std::string& out, Number value)
{
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    // Each number goes after one space; to_chars without a format gives the shortest text that
    // reads back to the same value.
    out.append(1, ' ').append(text.data(), result.ptr);
}

template <class Number>
std::optional<Number> take(std::string_view& line)
{
    // from_chars skips no whitespace itself, so the spaces that append wrote are skipped here;
    // whatever follows the number stays in line.
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    Number value{};
    const auto result = std::from_chars(line.data(), line.data() + line.size(), value);
    if (result.ec != std::errc())
        return std::nullopt;
    line.remove_prefix(static_cast<size_t>(result.ptr - line.data()));
    return value;
}

// Whether the parameter holds what the program starts it at: the default of the program's own
// parameter of that uniform, whatever the settings saved as its default.
bool isProgramDefault(const std::string& uniform, const ParameterVariant& parameter, const ShaderConfig& program)
{
    const auto own = program.params.find(uniform);
    // A uniform the program lacks, or one of another kind, is never at its default and so is
    // written.
    if (own == program.params.end() || own->second.index() != parameter.index())
        return false;
    return std::visit(
        [&own](const auto& typed) {
            using Kind = std::decay_t<decltype(typed)>;
            return typed.value == std::get<Kind>(own->second).value;
        },
        parameter);
}

template <class Parameter>
void appendValue(std::string& out, const Parameter& parameter)
{
    if constexpr (std::is_arithmetic_v<decltype(parameter.value)>) {
        append(out, parameter.value);
    } else {
        append(out, parameter.value.x);
        append(out, parameter.value.y);
    }
}

template <class Parameter>
bool takeValue(std::string_view& line, Parameter& parameter)
{
    using Value = decltype(parameter.value);
    if constexpr (std::is_arithmetic_v<Value>) {
        const std::optional<Value> value = take<Value>(line);
        if (!value)
            return false;
        parameter.value = *value;
    } else {
        using Component = decltype(parameter.value.x);
        const std::optional<Component> x = take<Component>(line);
        const std::optional<Component> y = x ? take<Component>(line) : std::nullopt;
        if (!y)
            return false;
        parameter.value = Value(*x, *y);
    }
    // The numbers must end the line, so "0.5 7" for a one-number kind is refused.
    return line.empty();
}

void applyLine(std::string_view line, ShaderConfig& config)
{
    const size_t nameEnd = line.find(' ');
    if (nameEnd == std::string_view::npos)
        return;
    const auto found = config.params.find(std::string(line.substr(0, nameEnd)));
    // The space stays for take to skip. An unknown uniform, or a kind that differs from the stored
    // parameter's index, is ignored, so the text never adds or retypes a parameter.
    line.remove_prefix(nameEnd);
    const std::optional<size_t> kind = take<size_t>(line);
    if (found == config.params.end() || !kind || *kind != found->second.index())
        return;
    // Parsed into a copy: a line that sets a number and then fails on trailing text leaves the
    // parameter as it was.
    ParameterVariant changed = found->second;
    if (std::visit([&line](auto& parameter) { return takeValue(line, parameter); }, changed))
        found->second = changed;
}

} // namespace

std::string ShaderValues::of(const ShaderConfig& saved, const ShaderSources& sources)
{
    // program is what Shader::defaultsOf makes of saved and these sources: the values the program
    // starts at.
    const ShaderConfig program = Shader::defaultsOf(saved, sources);
    std::string text;
    // saved.params is a map, so lines come in name order and the same values give the same text
    // and digest.
    for (const auto& [uniform, parameter] : saved.params) {
        if (!names(sources.fragment, uniform) && !names(sources.effect, uniform))
            continue;
        // A name no uniform can have would not survive the text.
        if (isLive(uniform) || uniform.empty() || uniform.find_first_of(" \n") != std::string::npos ||
            isProgramDefault(uniform, parameter, program))
            continue;
        text.append(uniform);
        // A line is the uniform, the kind and the values: a parameter at variant index 1 holding
        // 0.5 under "speed" gives "speed 1 0.5".
        append(text, parameter.index());
        std::visit([&text](const auto& typed) { appendValue(text, typed); }, parameter);
        text.append(1, '\n');
    }
    return text;
}

void ShaderValues::apply(std::string_view text, ShaderConfig& config)
{
    while (!text.empty()) {
        const size_t lineEnd = text.find('\n');
        // A last line without a newline is still applied; an empty line has no space, so applyLine
        // skips it.
        applyLine(text.substr(0, lineEnd), config);
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
    }
}
