#pragma once

#include <string>

// Sources of a few hundred bytes whose last macro expands to 2^levels terms: chained
// ("#define X1 X0+X0") they make one flat sum the compiler recurses over term by term; doubling
// ("#define X1 (X0+X0)") a nesting that its preprocessor and parser take memory for without end.
enum class MacroGrowth { Chained, Doubling };

// A generative shader drawing the last macro.
std::string generativeMacroBomb(MacroGrowth growth, int levels);
// An effect adding the last macro to the colour.
std::string effectMacroBomb(MacroGrowth growth, int levels);
