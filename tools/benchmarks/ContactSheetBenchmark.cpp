// Time to make one contact sheet for a 10-second 1080p HEVC clip, beside a plain decode of the
// same clip by ffmpeg, so the cost of the sheet's scaling, overlay and tiling shows against the
// decode alone. Run by hand: build/release/tools/benchmarks/ContactSheetBenchmark
#include "MediaPool.h"
#include "RunTimeTree.h"

#include "platform/Process.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

// The run-time tree with the clip and the tile background.
class BenchmarkTree {
public:
    BenchmarkTree()
    {
        const auto log = (root() / "make.txt").string();
        const bool made =
            platform::runProcess({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=0x181818:s=160x160",
                                  "-frames:v", "1", "-update", "1", (root() / "work/media/preview-bg.png").string()},
                                 log)
                    .exitStatus == 0 &&
            platform::runProcess({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=10", "-c:v", "libx265", "-preset", "ultrafast",
                                  "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                                  clip()},
                                 log)
                    .exitStatus == 0;
        if (!made)
            throw std::runtime_error("the benchmark clip could not be made, see " + log);
    }

    std::string clip() const { return (root() / "videos" / "clip.mp4").string(); }

private:
    const std::filesystem::path& root() const { return m_tree.root(); }

    RunTimeTree m_tree;
};

BenchmarkTree& tree()
{
    static BenchmarkTree instance;
    return instance;
}

void BM_ContactSheet(benchmark::State& state)
{
    tree();
    MediaPool pool(MediaPool::Watcher::NotStarted);
    for (auto _ : state) {
        if (!pool.generateVideoFilePreview("../videos/clip.mp4"))
            state.SkipWithError("no contact sheet was made");
        state.PauseTiming();
        fs::remove("../videos/clip.mp4.preview");
        state.ResumeTiming();
    }
}

void BM_PlainDecode(benchmark::State& state)
{
    const std::string clip = tree().clip();
    for (auto _ : state) {
        const auto result = platform::runProcess({"ffmpeg", "-nostdin", "-i", clip, "-f", "null", "-"}, "decode.txt");
        if (result.exitStatus != 0)
            state.SkipWithError("ffmpeg could not decode the clip");
    }
}

} // namespace

BENCHMARK(BM_ContactSheet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
