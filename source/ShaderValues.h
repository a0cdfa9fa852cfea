#pragma once

#include "ShaderConfig.h"
#include "ShaderSources.h"

#include <string>
#include <string_view>

// The parameter values a program's first draw is made at, as a text that travels with its
// sources to the check and into their digest: a shader whose cost follows a saved parameter is
// checked at what the mixer draws, and its verdict is of those values. One line a parameter:
// its uniform, the kind (the parameter variant's index) and one or two numbers.
class ShaderValues {
public:
    // The saved values of the uniforms the sources name, all that the first draw uses, but for
    // those equal to what the program itself starts them at (its annotations' defaults, which the
    // performer may have edited since the values were saved: the saved default plays no part): a
    // plane keeps the values of other effects than the one loaded, which are no part of this
    // program's draw. The live ones (the show's time, the analog inputs), set afresh every pass,
    // are not either. Empty when the program's own defaults are drawn.
    static std::string of(const ShaderConfig& saved, const ShaderSources& sources);
    // Sets each value of the text on the parameter of the same uniform and kind; the rest is left.
    static void apply(std::string_view text, ShaderConfig& config);
};
