#pragma once

#include <string>

// String utilities of the widget layer and the shader loader.
namespace strhlpr {

std::string formatFloat(double value, int decimals);
std::string secondsToSmpte(double seconds, double fps);
void searchAndReplace(std::string& text, const std::string& toReplace, const std::string& replaceWith);
bool isFile(const std::string& path);

} // namespace strhlpr
