// What the shader check adds to a slot's first start, in one run: the shader player opening a
// generative shader it has not seen (read, compile, link, parameters) alone, the same start after
// the check the playback engine makes first (the checker program: its start, its GL context, the
// same compile and link), and a start whose verdict the media scan's background check has made
// already. The shader is the demo plasma, a new file with a new first comment at every iteration,
// so that no verdict and no shader cache answers for it.
//
//   ShaderCheckBenchmark    (run in a directory that holds shaders/, e.g. build/demo/work)

#include "ShaderCheck.h"
#include "ShaderFiles.h"
#include "ShaderSources.h"
#include "ShaderPlayer.h"
#include "platform/SurfacelessEgl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string readWhole(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    return text.str();
}

// A fresh copy of the demo shader under a new name, with a comment of its own after #version.
class FreshShaders {
public:
    FreshShaders() : m_source(readWhole(TARSEL_DEMO_SHADER)), m_folder(fs::temp_directory_path() / "shader-check-bench")
    {
        fs::create_directories(m_folder);
    }
    ~FreshShaders()
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::string next()
    {
        const std::string path = (m_folder / ("plasma" + std::to_string(m_count) + ".frag")).string();
        const size_t firstLineEnd = m_source.find('\n') + 1;
        const std::string stamp = "// " + std::to_string(m_count) + " " +
                                  std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "\n";
        std::ofstream(path, std::ios::binary)
            << m_source.substr(0, firstLineEnd) << stamp << m_source.substr(firstLineEnd);
        ++m_count;
        return path;
    }

private:
    std::string m_source;
    fs::path m_folder;
    int m_count = 0;
};

struct Rig {
    platform::SurfacelessEgl gl;
    FreshShaders shaders;
    ShaderPlayer player;
    ShaderCheck check{TARSEL_SHADER_CHECK};
};

Rig& rig()
{
    static Rig shared;
    return shared;
}

// The player prints a line for every file it loads: not between the benchmark's own lines.
class QuietStdout {
public:
    QuietStdout() : m_saved(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

bool start(Rig& r, const std::string& file)
{
    QuietStdout quiet;
    const bool opened = r.player.openFile(file, nullptr);
    r.player.close();
    return opened;
}

enum class Check { None, AtTheStart, InTheBackground };

void FirstStart(benchmark::State& state, Check check)
{
    Rig& r = rig();
    if (!r.gl.isCurrent())
        return state.SkipWithError(r.gl.error().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = r.shaders.next();
        const ShaderFiles files = ShaderFiles::generative(file);
        std::optional<ShaderSources> sources = ShaderSources::read(files);
        if (!sources)
            return state.SkipWithError("the shader could not be read");
        if (check == Check::InTheBackground)
            r.check.check(*sources, {});
        state.ResumeTiming();
        if (check == Check::AtTheStart)
            r.check.check(*sources, {});
        if ((check != Check::None && r.check.known(*sources) != ShaderCheck::Verdict::Safe) || !start(r, file))
            return state.SkipWithError("the shader was refused or did not load");
    }
}

} // namespace

BENCHMARK_CAPTURE(FirstStart, CompileAlone, Check::None)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FirstStart, CheckThenCompile, Check::AtTheStart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FirstStart, CompileAfterBackgroundCheck, Check::InTheBackground)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
