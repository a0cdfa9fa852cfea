#pragma once

#include <cstddef>
#include <functional>
#include <string>

// String utilities of the widget layer and the shader loader.
namespace strhlpr {

std::string formatFloat(double value, int decimals);
std::string secondsToSmpte(double seconds, double fps);
void searchAndReplace(std::string& text, const std::string& toReplace, const std::string& replaceWith);
bool isFile(const std::string& path);
// A text longer than twice endLength becomes its first and last endLength bytes with ".." between,
// so a long name keeps what tells it apart.
std::string shortened(const std::string& text, size_t endLength);
// The text as it is when widthOf gives it at most maxWidth, otherwise its longest shortened form
// that fits (".." when none does).
std::string shortenedToWidth(const std::string& text, int maxWidth,
                             const std::function<int(const std::string&)>& widthOf);

} // namespace strhlpr
