// Figures of the playback engine, all in one run:
//
// TriggerToFirstPicture: the real engine (real video players and plane renderers) on a
//   surfaceless GLES 3 context, drawing output 0 into a 1920x1080 framebuffer. Each iteration
//   triggers slot 0 (a red HEVC clip on plane 0) through the event bus and runs main-loop passes
//   until the centre of the output is red; it reports the passes and the milliseconds from the
//   trigger to the read-back of that pass. Passes are spaced 1/60 s apart, as the swap at
//   vertical blank spaces them, and the fade time is 0, so the count is the engine's latency
//   rather than a fade's length. The slot is stopped and has ended before the next iteration,
//   so each one is a cold start of a closed player. There is no audio device (SDL's audio is
//   not started).
// TriggerOfALongClip: the same trigger of a long clip (a 2-hour clip with six AAC sound tracks,
//   then a 1-hour 60 fps clip with a fragment per frame), whose open builds a large index; it
//   reports the longest pass from the trigger of the clip, checked before, to its first picture,
//   the trigger's pass included, which is how long both outputs were held, and the most processor
//   time the main thread spent in one of those passes, which a busy machine does not stretch. The
//   clips are made once, by a remux of a looped 10 s clip, which takes a minute.
// CloseDuringALongOpen: the same long clips (checked before, as the scan checks every file) let go
//   three passes into their open: the longest pass that closes the player, which waits for
//   FFmpeg's next check of the player's stop.
// UpdateAllBusesHeld: the CPU time of one PlaybackOperator::update on a pool of fake players
//   that do no work, with both buses of every plane held by a player of its own in the middle
//   of a crossfade: videos on planes 0 and 1, the two live inputs on plane 2, generative shaders
//   on plane 3 (once their check has passed and each is built). Four planes of two buses hold at
//   most 8 players at once; the update still visits all 18 players of the pool.
// UpdateNothingPlaying: the same update with nothing playing, the empty pass of this machine.
//
//   build/release/tools/benchmarks/PlaybackBenchmark    (run from the repository root or from
//   build/demo/work: it copies shaders/ and media/ from the working directory into a temporary
//   run-time tree and makes its clip there with the ffmpeg program; the checkers lie beside it)

#include "DeviceController.h"
#include "EventBus.h"
#include "Events.h"
#include "MediaCheck.h"
#include "MediaPool.h"
#include "PlaybackOperator.h"
#include "Registry.h"
#include "ShaderPlayer.h"
#include "TarselDeviceDefinitions.h"
#include "VideoPlayer.h"
#include "WebcamPlayer.h"
#include "platform/Process.h"
#include "platform/RegularFile.h"

#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr float PASS_SECONDS = 1.0f / 60.0f;
constexpr auto PASS_INTERVAL = std::chrono::microseconds(16667);
constexpr int MAX_PASSES = 600;
// How long the shader check of a plain shader may take on a busy machine.
constexpr auto SETTLING_TIME = std::chrono::seconds(60);
constexpr int OUTPUT_WIDTH = 1920;
constexpr int OUTPUT_HEIGHT = 1080;
const char* const CLIP = "../videos/red.mkv";
const char* const GENERATIVE = "../shaders/generative/live.frag";

const char* const GENERATIVE_SOURCE = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
uniform float iTime;
uniform float analog0;
uniform float level; // {"default": 0.5}
void main()
{
    fragColor = vec4(level, fract(iTime), analog0, 1.0);
}
)";

// A temporary run-time tree as the system expects it, the working directory moved into it, and
// a surfaceless GLES 3 context current on the main thread.
class Rig {
public:
    static Rig& get()
    {
        static Rig rig;
        return rig;
    }

    bool ready() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    Rig()
    {
        if (!fs::exists("shaders/pass.vert") || !fs::is_directory("media")) {
            m_error = "run from a directory that holds shaders/ and media/";
            return;
        }
        const fs::path origin = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "tarsel-benchmark-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            m_error = "no temporary folder";
            return;
        }
        m_root = pattern;
        const fs::path work = m_root / "work";
        for (const fs::path& dir : {work, m_root / "videos", m_root / "shaders" / "generative"})
            fs::create_directories(dir);
        fs::copy(origin / "shaders", work / "shaders", fs::copy_options::recursive);
        fs::copy(origin / "media", work / "media", fs::copy_options::recursive);
        std::ofstream(m_root / "shaders" / "generative" / "live.frag") << GENERATIVE_SOURCE;
        fs::current_path(work);
        if (!makeClip())
            m_error = "ffmpeg could not make the clip";
        else if (!makeContextCurrent())
            m_error = "no GLES 3 context";
    }

    ~Rig()
    {
        if (m_context != EGL_NO_CONTEXT) {
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(m_display, m_context);
            eglTerminate(m_display);
        }
        if (m_root.empty())
            return;
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(m_root, ignored);
    }

    // Every picture intra-coded, colours tagged as the player converts them.
    static bool makeClip()
    {
        const auto made = platform::runProcess(
            {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             "color=c=red:s=256x144:r=25:d=2", "-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace",
             "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-c:v", "libx265", "-preset", "ultrafast",
             "-x265-params", "log-level=error:keyint=1", "-pix_fmt", "yuv420p", CLIP});
        return made.exitStatus == 0 && fs::exists(CLIP);
    }

    bool makeContextCurrent()
    {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        m_display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                                       : EGL_NO_DISPLAY;
        if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr) ||
            !eglBindAPI(EGL_OPENGL_ES_API))
            return false;
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
        m_context = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        return m_context != EGL_NO_CONTEXT && eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context);
    }

    fs::path m_root;
    std::string m_error;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
};

// False, with the run skipped, when the run-time tree or the GL context could not be made.
bool rigReady(benchmark::State& state)
{
    if (!Rig::get().ready())
        state.SkipWithError(Rig::get().error().c_str());
    return Rig::get().ready();
}

// The output window stands in as a framebuffer of the output's size.
class Output {
public:
    Output()
    {
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, OUTPUT_WIDTH, OUTPUT_HEIGHT);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output()
    {
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_texture);
    }

    // As the main loop does before it draws an output's planes.
    void bindAndClear() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glViewport(0, 0, OUTPUT_WIDTH, OUTPUT_HEIGHT);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Reading back waits until the pass is drawn.
    bool centreIsRed() const
    {
        std::array<unsigned char, 4> pixel{};
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glReadPixels(OUTPUT_WIDTH / 2, OUTPUT_HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixel[0] >= 240 && pixel[1] <= 16 && pixel[2] <= 16;
    }

private:
    GLuint m_texture = 0;
    GLuint m_framebuffer = 0;
};

// Spaces passes as the swap at vertical blank does: each waits for the next 1/60 s tick counted
// from the restart, and a pass that overran its tick waits for the one after.
class Pacer {
public:
    void restart() { m_due = Clock::now(); }
    void next()
    {
        const auto now = Clock::now();
        do
            m_due += PASS_INTERVAL;
        while (m_due < now);
        std::this_thread::sleep_until(m_due);
    }

private:
    Clock::time_point m_due = Clock::now();
};

// The engine with what it is built from: a registry without the media watcher and the network,
// the event bus, and the panel link on the real back ends, never connected.
struct Engine {
    explicit Engine(PlaybackFactory* factory = nullptr)
        : deviceController(bus, registry),
          engine(factory ? std::make_unique<PlaybackOperator>(registry, bus, deviceController, *factory)
                         : std::make_unique<PlaybackOperator>(registry, bus, deviceController))
    {
        Settings& settings = registry.settings();
        settings.isHdmiOutputReady = true;
        settings.hdmiOutputs[0].name = "HDMI-A-1";
        settings.hdmiOutputs[0].connected = true;
        engine->initialize();
    }

    Settings& settings() { return registry.settings(); }
    InputMappings& mappings() { return registry.inputMappings(); }

    template <typename Config>
    Config& stage(int slot, int plane)
    {
        auto config = std::make_unique<Config>();
        config->planeId = plane;
        Config& staged = *config;
        mappings().stageInputConfig(slot, std::move(config));
        return staged;
    }

    Registry registry{Registry::Options{false, false}};
    EventBus bus;
    DeviceController deviceController;
    std::unique_ptr<PlaybackOperator> engine;
};

// One trigger of slot 0 and the paced passes until the output shows its picture.
struct TriggerRun {
    bool shown = false;
    int passes = 0;
    double milliseconds = 0.0;
    // The longest pass, the pass of the trigger included: how long the outputs were held.
    double longestPassMilliseconds = 0.0;
    // The most processor time of the main thread in one pass: on a busy machine a pass also
    // waits for the processor, and the renderer's threads do its drawing.
    double longestPassCpuMilliseconds = 0.0;
};

class TriggerLoop {
public:
    explicit TriggerLoop(Engine& engine) : m_e(engine), m_screen(engine.settings().hdmiOutputs[0]) {}

    TriggerRun toFirstPicture()
    {
        TriggerRun run;
        const auto trigger = Clock::now();
        m_pacer.restart();
        m_e.bus.enqueue(MediaSlotEvent(0, true));
        while (!run.shown && run.passes < MAX_PASSES) {
            if (run.passes > 0)
                m_pacer.next();
            const auto start = Clock::now();
            const double startCpu = threadCpuMilliseconds();
            run.shown = pass();
            ++run.passes;
            run.longestPassMilliseconds = std::max(run.longestPassMilliseconds, millisecondsSince(start));
            run.longestPassCpuMilliseconds =
                std::max(run.longestPassCpuMilliseconds, threadCpuMilliseconds() - startCpu);
        }
        run.milliseconds = millisecondsSince(trigger);
        return run;
    }

    // Triggers the slot and lets it go once passes passes have run while its file opens: the
    // milliseconds of the pass that closes its player, or a negative number when the file opened
    // before.
    double closeWhileOpening(int passes)
    {
        m_pacer.restart();
        m_e.bus.enqueue(MediaSlotEvent(0, true));
        for (int i = 0; i < passes; ++i) {
            m_pacer.next();
            pass();
        }
        const InputConfig* active = m_e.mappings().getInputConfig(0, true);
        const auto* player = dynamic_cast<const VideoPlayer*>(m_e.engine->mediaPlayer(active ? active->playerId : -1));
        if (!player || !player->awaitsOpen())
            return -1.0;
        m_e.bus.enqueue(MediaSlotEvent(0, true));
        m_pacer.next();
        const auto start = Clock::now();
        pass();
        const double milliseconds = millisecondsSince(start);
        return m_e.mappings().getInputConfig(0, true) ? -1.0 : milliseconds;
    }

    // The second trigger fades the slot out; at fade time 0 it ends in the next pass.
    bool stop()
    {
        m_e.bus.enqueue(MediaSlotEvent(0, true));
        int passes = 0;
        do {
            m_pacer.next();
            pass();
            ++passes;
        } while (m_e.mappings().getInputConfig(0, true) && passes < MAX_PASSES);
        return !m_e.mappings().getInputConfig(0, true) && m_e.engine->planeMixer(0).activePlayerIds().empty();
    }

private:
    static double millisecondsSince(Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    static double threadCpuMilliseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
    }

    // One main-loop pass with the output drawn; true when the output shows the clip.
    bool pass()
    {
        m_e.bus.processEvents();
        m_e.engine->update(PASS_SECONDS);
        m_output.bindAndClear();
        m_e.engine->renderPlane(m_screen);
        return m_output.centreIsRed();
    }

    Engine& m_e;
    const ScreenOptions m_screen;
    const Output m_output;
    Pacer m_pacer;
};

// What the iterations of a trigger benchmark measured; ok false when the run was skipped.
struct TriggerTotals {
    bool ok = false;
    double passes = 0.0;
    double milliseconds = 0.0;
    double longestPassMilliseconds = 0.0;
    double longestPassCpuMilliseconds = 0.0;
};

// Each iteration triggers the clip on slot 0, runs passes until its picture shows and stops it.
// The clip is checked before, as the media scan checks every file: each trigger is that of a file
// already checked.
TriggerTotals measureTriggers(benchmark::State& state, const std::string& clip)
{
    TriggerTotals totals;
    Engine e;
    const platform::UniqueFd file = platform::openRegularFile(clip);
    if (e.registry.mediaPool().mediaCheck().check(file.get(), {}).verdict != MediaCheck::Verdict::Opens) {
        state.SkipWithError("the media check does not let the clip open");
        return totals;
    }
    e.settings().fadeTime = 0.0f;
    e.stage<VideoInputConfig>(0, 0).fileName = clip;
    TriggerLoop loop(e);
    for (auto _ : state) {
        const TriggerRun run = loop.toFirstPicture();
        if (!run.shown) {
            state.SkipWithError("no picture within the pass limit");
            return totals;
        }
        state.SetIterationTime(run.milliseconds / 1000.0);
        totals.passes += run.passes;
        totals.milliseconds += run.milliseconds;
        totals.longestPassMilliseconds = std::max(totals.longestPassMilliseconds, run.longestPassMilliseconds);
        totals.longestPassCpuMilliseconds =
            std::max(totals.longestPassCpuMilliseconds, run.longestPassCpuMilliseconds);
        if (!loop.stop()) {
            state.SkipWithError("the slot did not end");
            return totals;
        }
    }
    totals.ok = true;
    return totals;
}

void TriggerToFirstPicture(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    const TriggerTotals totals = measureTriggers(state, CLIP);
    if (!totals.ok)
        return;
    state.counters["passes"] = benchmark::Counter(totals.passes, benchmark::Counter::kAvgIterations);
    state.counters["ms"] = benchmark::Counter(totals.milliseconds, benchmark::Counter::kAvgIterations);
}

// The long clips, made once by remuxing a looped 10 s clip as users make long test files: 0 is a
// 2-hour clip at 25 fps with six AAC sound tracks, 1 a 1-hour clip at 60 fps with a fragment per
// frame. Empty when ffmpeg could not make it.
std::string longClip(int kind)
{
    static std::array<std::string, 2> made;
    static const std::array<std::vector<std::string>, 2> BASE = {{
        {"-f", "lavfi", "-i", "color=c=red:s=64x36:r=25:d=10", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo",
         "-map", "0:v", "-map", "1:a", "-map", "1:a", "-map", "1:a", "-map", "1:a", "-map", "1:a", "-map", "1:a",
         "-c:a", "aac", "-t", "10"},
        {"-f", "lavfi", "-i", "color=c=red:s=64x36:r=60:d=10"},
    }};
    static const std::array<std::vector<std::string>, 2> LOOP = {{
        {"-stream_loop", "719", "-i", "base0.mp4", "-map", "0", "-c", "copy", "long0.mp4"},
        {"-stream_loop", "359", "-i", "base1.mp4", "-map", "0", "-c", "copy", "-movflags", "frag_every_frame",
         "long1.mp4"},
    }};
    const auto index = static_cast<size_t>(kind);
    if (!made[index].empty())
        return made[index];
    const std::string base = "../videos/base" + std::to_string(kind) + ".mp4";
    std::vector<std::string> encode = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    encode.insert(encode.end(), BASE[index].begin(), BASE[index].end());
    for (const char* argument : {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709",
                                 "-color_primaries", "bt709", "-color_trc", "bt709", "-c:v", "libx265", "-preset",
                                 "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"})
        encode.emplace_back(argument);
    encode.push_back(base);
    std::vector<std::string> loop = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    for (const std::string& argument : LOOP[index])
        loop.push_back(argument.starts_with("base") || argument.starts_with("long") ? "../videos/" + argument
                                                                                        : argument);
    const std::string clip = loop.back();
    if (platform::runProcess(encode).exitStatus == 0 && platform::runProcess(loop).exitStatus == 0 &&
        fs::exists(clip))
        made[index] = clip;
    return made[index];
}

void TriggerOfALongClip(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    const std::string clip = longClip(static_cast<int>(state.range(0)));
    if (clip.empty()) {
        state.SkipWithError("ffmpeg could not make the long clip");
        return;
    }
    const TriggerTotals totals = measureTriggers(state, clip);
    if (!totals.ok)
        return;
    state.counters["longest_pass_ms"] = totals.longestPassMilliseconds;
    state.counters["longest_pass_cpu_ms"] = totals.longestPassCpuMilliseconds;
    state.counters["passes"] = benchmark::Counter(totals.passes, benchmark::Counter::kAvgIterations);
    state.counters["ms"] = benchmark::Counter(totals.milliseconds, benchmark::Counter::kAvgIterations);
}

// The pass that lets a long clip go while its file opens, after a few passes of its open.
void CloseDuringALongOpen(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    const std::string clip = longClip(static_cast<int>(state.range(0)));
    Engine e;
    const platform::UniqueFd file = platform::openRegularFile(clip);
    if (clip.empty() || e.registry.mediaPool().mediaCheck().check(file.get(), {}).verdict != MediaCheck::Verdict::Opens) {
        state.SkipWithError("no long clip that the media check lets open");
        return;
    }
    e.settings().fadeTime = 0.0f;
    e.stage<VideoInputConfig>(0, 0).fileName = clip;
    TriggerLoop loop(e);
    double longest = 0.0;
    for (auto _ : state) {
        const double milliseconds = loop.closeWhileOpening(3);
        if (milliseconds < 0.0) {
            state.SkipWithError("the file opened before it was let go, or the slot did not end");
            return;
        }
        state.SetIterationTime(milliseconds / 1000.0);
        longest = std::max(longest, milliseconds);
    }
    state.counters["longest_close_pass_ms"] = longest;
}

// A video or capture player whose worker does nothing: it runs until it is closed and always
// has a picture.
template <typename Player>
class Idle : public Player {
public:
    bool openFile(const std::string&, AudioStream*) override { return true; }
    void update() override {}
    bool isFrameReady() override { return true; }

protected:
    void run() override {}
};

// Plays at once whatever it is given.
class IdleVideoPlayer : public Idle<VideoPlayer> {
public:
    void openAndPlay(const std::string&, AudioStream*) override { play(); }
};

// Loads its shader and takes its uniforms as the real one does; the drawing, GPU work rather
// than the engine's, is left out.
class UndrawnShaderPlayer : public ShaderPlayer {
public:
    void update() override {}
};

class IdleFactory : public PlaybackFactory {
public:
    std::unique_ptr<VideoPlayer> createVideoPlayer() override { return std::make_unique<IdleVideoPlayer>(); }
    std::unique_ptr<WebcamPlayer> createWebcamPlayer() override { return std::make_unique<Idle<WebcamPlayer>>(); }
    std::unique_ptr<ShaderPlayer> createShaderPlayer() override { return std::make_unique<UndrawnShaderPlayer>(); }
};

// Empty when both buses of every plane hold a player of their own with a picture, the video and
// capture players among them running; else what is missing.
std::string everyBusHeld(Engine& e)
{
    std::set<int> held;
    for (int plane = 0; plane < PLANE_COUNT; ++plane) {
        for (int bus = 0; bus < 2; ++bus) {
            const PlaneMixer2::Bus& state = e.engine->planeMixer(plane).getBus(bus);
            const MediaPlayer* player = e.engine->mediaPlayer(state.playerId);
            if (!player || !state.hasPicture)
                return "a bus of plane " + std::to_string(plane) + " has no player with a picture";
            if (!dynamic_cast<const ShaderPlayer*>(player) && !player->isPlaying())
                return "player " + std::to_string(state.playerId) + " does not run";
            held.insert(state.playerId);
        }
    }
    if (held.size() != 2 * PLANE_COUNT)
        return "only " + std::to_string(held.size()) + " players are held";
    if (e.mappings().activeSlotIds().size() != held.size())
        return "the playing slots are not the slots on the buses";
    return "";
}

// Empty when the latest bus of every plane shows its player's picture; else what is missing.
std::string everyPlaneShown(Engine& e)
{
    for (int plane = 0; plane < PLANE_COUNT; ++plane) {
        const PlaneMixer2& mixer = e.engine->planeMixer(plane);
        const PlaneMixer2::Bus& latest = mixer.getBus(mixer.latestBus());
        if (latest.playerId < 0 || !latest.hasPicture)
            return "plane " + std::to_string(plane) + " shows no picture";
    }
    return "";
}

// Passes, one a tick, until nothing is missing: a shader's check runs off the main loop, and a
// pass builds one program at most. What is still missing when the time is up.
std::string passUntil(Engine& e, const std::function<std::string()>& missing)
{
    e.engine->update(PASS_SECONDS);
    std::string left = missing();
    for (const auto end = Clock::now() + SETTLING_TIME; !left.empty() && Clock::now() < end; left = missing()) {
        std::this_thread::sleep_for(PASS_INTERVAL);
        e.engine->update(PASS_SECONDS);
    }
    return left;
}

void UpdateAllBusesHeld(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    IdleFactory factory;
    Engine e(&factory);
    e.settings().isHdmiInputReady = true;
    // Slots 0-7 land on the planes two by two: the first of each plane fades in at once, the
    // second, once the first shows its picture, starts a crossfade that a fade time of many days
    // keeps in its middle (a bus without a picture yet would be taken over instead).
    for (int plane = 0; plane < 2; ++plane)
        for (int slot : {2 * plane, 2 * plane + 1})
            e.stage<VideoInputConfig>(slot, plane).loopMode = VideoInputConfig::LM_NONE;
    e.stage<HdmiInputConfig>(4, 2).hdmiPort = 0;
    e.stage<HdmiInputConfig>(5, 2).hdmiPort = 1;
    e.stage<ShaderInputConfig>(6, 3).fileName = GENERATIVE;
    e.stage<ShaderInputConfig>(7, 3).fileName = GENERATIVE;
    e.settings().fadeTime = 0.0f;
    for (int slot = 0; slot < 8; slot += 2)
        e.engine->toggleMedia(slot);
    std::string missing = passUntil(e, [&] { return everyPlaneShown(e); });
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    e.settings().fadeTime = 1.0e6f;
    for (int slot = 1; slot < 8; slot += 2)
        e.engine->toggleMedia(slot);
    missing = passUntil(e, [&] { return everyBusHeld(e); });
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    for (auto _ : state)
        e.engine->update(PASS_SECONDS);
    missing = everyBusHeld(e);
    if (!missing.empty())
        state.SkipWithError(("after the run: " + missing).c_str());
}

void UpdateNothingPlaying(benchmark::State& state)
{
    if (!rigReady(state))
        return;
    IdleFactory factory;
    Engine e(&factory);
    for (auto _ : state)
        e.engine->update(PASS_SECONDS);
}

} // namespace

BENCHMARK(TriggerToFirstPicture)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(TriggerOfALongClip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(CloseDuringALongOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(UpdateAllBusesHeld)->Unit(benchmark::kMicrosecond);
BENCHMARK(UpdateNothingPlaying)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
