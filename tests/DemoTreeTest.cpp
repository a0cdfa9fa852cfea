#include "StbRenderer.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DemoTree, TheWorkingDirectoryHoldsTheScreenshotFolderSoSpaceWritesAScreenshot)
{
    TempDir dir;
    const fs::path root = dir / "demo";
    // The clips take a minute to encode and are made only when missing: stand-ins keep them out.
    for (const char* clip : {"testcard.mp4", "mandelbrot.mp4", "loops/bars.mp4"}) {
        fs::create_directories((root / "videos" / clip).parent_path());
        writeFile(root / "videos" / clip, "");
    }
    ChildProcess script({(fs::path(TARSEL_SOURCE_DIR) / "scripts" / "demo-tree").string(), root.string()}, dir.path());
    ASSERT_TRUE(script.started());
    const auto status = script.wait(180s);
    ASSERT_TRUE(status.has_value()) << script.output();
    ASSERT_EQ(*status, 0) << script.output();

    const fs::path work = root / "work";
    ASSERT_TRUE(fs::is_directory(work / "screenshots"));
    EXPECT_TRUE(fs::is_empty(work / "screenshots"));
    // The menu writes its screenshots to this path relative to the working directory.
    ScopedWorkingDirectory cwd(work);
    StbRenderer renderer;
    testing::internal::CaptureStdout();
    renderer.init(320, 240);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(renderer.savePNG("screenshots/2026-12-16-00-00-00.png"));
    EXPECT_TRUE(fs::is_regular_file(work / "screenshots" / "2026-12-16-00-00-00.png"));
}
