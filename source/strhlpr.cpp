/*
 * Small string helpers: fixed-point number text, a seconds-and-frames time text, in-place
 * substring replacement, a regular-file check, and shortening of long text by cutting out its
 * middle, either by byte count or by a width the caller measures. shortenedToWidth builds on
 * shortened and lowers the kept end length one step at a time until the measured width fits. No
 * function keeps state between calls.
 */
#include "strhlpr.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <sstream>

namespace strhlpr {

std::string formatFloat(double value, int decimals)
{
    std::ostringstream out;
    // A negative decimals count is clamped to 0, so formatFloat(2.675, -1) gives "3".
    out << std::fixed << std::setprecision(decimals < 0 ? 0 : decimals) << value;
    return out.str();
}

std::string secondsToSmpte(double seconds, double fps)
{
    static const std::string NO_TIME = "00.00";
    if (!std::isfinite(seconds) || !std::isfinite(fps) || fps <= 0.0)
        return NO_TIME;
    // The rate is rounded to a whole frame rate and the time to whole frames. For example, 2.5 s
    // at 29.97 fps gives nominal 30 and round(74.925) = 75 frames, which is "2.15"; 1.1 s at 25
    // fps gives round(27.5) = 28 frames, which is "1.03", with the frame part padded to two
    // digits.
    const double nominal = std::round(fps);
    const double frameCount = std::round(seconds * fps);
    // A rate below half a frame per second has no whole frames to split into.
    if (nominal < 1.0 || std::fabs(frameCount) > 9.0e18)
        return NO_TIME;
    // The 9.0e18 bound above keeps frameCount inside the int64_t range, so these casts are
    // defined.
    const int64_t n = static_cast<int64_t>(nominal);
    const int64_t total = static_cast<int64_t>(frameCount);
    const int64_t secs = total / n;
    const int64_t frames = total % n;
    std::string result = std::to_string(secs) + ".";
    if (frames <= 9)
        result += "0";
    return result + std::to_string(frames);
}

void searchAndReplace(std::string& text, const std::string& toReplace, const std::string& replaceWith)
{
    // An empty pattern would match at every position, so the text is left unchanged.
    if (toReplace.empty())
        return;
    size_t position = text.find(toReplace);
    while (position != std::string::npos) {
        text.replace(position, toReplace.size(), replaceWith);
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // is not replaced again: "a" to "aa" turns "aa" into "aaaa" and stops.
        position = text.find(toReplace, position + replaceWith.size());
    }
}

bool isFile(const std::string& path)
{
    return std::filesystem::is_regular_file(path);
}

std::string shortened(const std::string& text, size_t endLength)
{
    // With endLength 3, "abcdefg" (7 > 6) becomes "abc..efg", and "abcdef" comes back as it is.
    if (text.size() <= 2 * endLength)
        return text;
    return text.substr(0, endLength) + ".." + text.substr(text.size() - endLength);
}

std::string shortenedToWidth(const std::string& text, int maxWidth,
                             const std::function<int(const std::string&)>& widthOf)
{
    if (text.empty() || widthOf(text) <= maxWidth)
        return text;
    // The search starts at (size - 1) / 2, the largest end length that shortened still cuts, and
    // lowers it by one until the width fits. At 0 the result is "..", whether or not that fits.
    size_t endLength = (text.size() - 1) / 2;
    std::string shown = shortened(text, endLength);
    while (endLength > 0 && widthOf(shown) > maxWidth)
        shown = shortened(text, --endLength);
    return shown;
}

} // namespace strhlpr
