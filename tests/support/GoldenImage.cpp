/*
 * Compares a frame drawn by StbRenderer with a PNG kept under tests/fixtures/ui. With
 * TARSEL_UPDATE_GOLDEN set to 1, the frame overwrites the golden instead of being compared.
 * Otherwise the frame is saved in the build's golden-mismatches directory and compared byte for
 * byte with the golden file. The saved copy is removed when the two match; when they don't, it is
 * kept next to a diff picture.
 */
#include "support/GoldenImage.h"

#include "ImageBuffer.h"
#include "support/TempDir.h"

#include <stb/stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

const std::filesystem::path GOLDEN_DIR = std::filesystem::path(TARSEL_SOURCE_DIR) / "tests/fixtures/ui";
const std::filesystem::path MISMATCH_DIR = std::filesystem::path(TARSEL_BINARY_DIR) / "golden-mismatches";

// Red where the pixels differ (or the golden has none), the actual picture at a quarter elsewhere.
void writeDiff(const Image& actual, const std::filesystem::path& goldenPath, const std::filesystem::path& diffPath)
{
    // If the golden cannot be loaded, isValid is false, and every pixel then counts as different.
    const ImageBuffer golden(goldenPath.string());
    std::vector<uint8_t> diff(actual.pixels.size());
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            const size_t at = (static_cast<size_t>(y) * actual.width + x) * 3;
            // A golden that does not have three channels, or that lacks a pixel the frame has,
            // counts as different there.
            bool same = golden.isValid && golden.channels == 3 && x < golden.width && y < golden.height;
            if (same) {
                const unsigned char* expected = golden.data + (static_cast<size_t>(y) * golden.width + x) * 3;
                same = expected[0] == actual.pixels[at] && expected[1] == actual.pixels[at + 1] &&
                       expected[2] == actual.pixels[at + 2];
            }
            for (int c = 0; c < 3; ++c)
                diff[at + c] = same ? actual.pixels[at + c] / 4 : (c == 0 ? 255 : 0);
        }
    }
    stbi_write_png(diffPath.c_str(), actual.width, actual.height, 3, diff.data(), actual.width * 3);
}

} // namespace

::testing::AssertionResult matchesGolden(StbRenderer& renderer, const std::string& name)
{
    const std::filesystem::path goldenPath = GOLDEN_DIR / (name + ".png");
    const char* update = std::getenv("TARSEL_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        renderer.savePNG(goldenPath.string());
        return ::testing::AssertionSuccess() << "rewrote " << goldenPath;
    }
    std::filesystem::create_directories(MISMATCH_DIR);
    const std::filesystem::path actualPath = MISMATCH_DIR / (name + ".actual.png");
    renderer.savePNG(actualPath.string());
    // The files are compared as encoded bytes, not decoded pixels. A missing golden fails and so
    // gets a diff.
    if (std::filesystem::exists(goldenPath) && readFile(actualPath) == readFile(goldenPath)) {
        std::filesystem::remove(actualPath);
        return ::testing::AssertionSuccess();
    }
    const std::filesystem::path diffPath = MISMATCH_DIR / (name + ".diff.png");
    // The diff is drawn from the renderer's image in memory, read against the decoded golden.
    writeDiff(renderer.image(), goldenPath, diffPath);
    return ::testing::AssertionFailure() << "the frame differs from " << goldenPath << "; see " << actualPath
                                         << " and " << diffPath;
}
