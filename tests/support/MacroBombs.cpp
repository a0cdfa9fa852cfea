/*
 * Builds shader text in which each macro X<n> is the sum of two copies of X<n-1>, starting from X0
 * defined as 1.0. It wraps that text either as a whole generative shader or as an extMain effect
 * body.
 */
#include "support/MacroBombs.h"

namespace {

std::string macros(MacroGrowth growth, int levels)
{
    std::string text = "#define X0 1.0\n";
    for (int level = 1; level <= levels; ++level) {
        const std::string previous = std::string("X").append(std::to_string(level - 1));
        const bool chained = growth == MacroGrowth::Chained;
        // With levels 2, Chained gives "#define X1 X0+X0" and "#define X2 X1+X1"; Doubling wraps
        // each sum in parentheses.
        text.append("#define X").append(std::to_string(level)).append(chained ? " " : " (");
        text.append(previous).append("+").append(previous).append(chained ? "\n" : ")\n");
    }
    return text;
}

} // namespace

std::string generativeMacroBomb(MacroGrowth growth, int levels)
{
    return "#version 300 es\nprecision highp float;\nout vec4 fragColor;\n" + macros(growth, levels) +
           "void main()\n{\n    fragColor = vec4(X" + std::to_string(levels) + ");\n}\n";
}

std::string effectMacroBomb(MacroGrowth growth, int levels)
{
    return macros(growth, levels) + "void extMain(inout vec4 color, vec2 coord)\n{\n    color.rgb += vec3(X" +
           std::to_string(levels) + ");\n}\n";
}
