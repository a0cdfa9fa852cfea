// The video player on a 10-second 1080p HEVC clip, each figure beside its yardstick measured in
// the same run, since on a loaded machine only the ratios mean anything:
// - the worker's frame rate (demux, decode, column conversion) beside the ffmpeg program
//   decoding the same clip with the same number of threads (-benchmark, -f null);
// - the main thread's time per presented frame (import or upload, strip drawing, until the
//   pixels are drawn) beside one full-screen textured draw into the same 1920x1080 target;
// - the time from play() to the first presented picture, in a fresh process and on later starts,
//   beside ffmpeg decoding only the first frame of the same file and beside FFmpeg's decoder alone
//   in this process.
//
//   VideoBenchmark [clip]    (run in a directory that holds shaders/, e.g. build/demo/work)
//
// Without a clip argument one is made with the ffmpeg program in the temporary folder, as users
// make theirs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "AudioSystem.h"
#include "MediaCheck.h"
#include "Shader.h"
#include "VideoPlayer.h"
#include "platform/Process.h"
#include "SurfacelessContext.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int W = MediaPlayer::IMAGE_WIDTH;
constexpr int H = MediaPlayer::IMAGE_HEIGHT;
constexpr int FIRST_PICTURE_RUNS = 5;
constexpr int ROUNDS = 3;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Waits until everything queued is drawn.
void finish()
{
    unsigned char pixel[4];
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
}

// The checker the build made, for every player of the benchmark: each clip is checked once.
MediaCheck& mediaCheck()
{
    static MediaCheck check(TARSEL_MEDIA_CHECK);
    return check;
}

// Reaches into the player's queue: takes frames as fast as the worker makes them, or tells how
// many wait.
class ProbedPlayer : public VideoPlayer {
public:
    ProbedPlayer() { setMediaCheck(&mediaCheck()); }

    int drain()
    {
        int frames = 0;
        VideoFrame frame;
        while (m_videoQueue.popFrame(frame)) {
            av_frame_free(&frame.avFrame);
            ++frames;
        }
        return frames;
    }
    size_t queued() { return m_videoQueue.size(); }
};

double workerFramesPerSecond(const std::string& clip, int& frames)
{
    ProbedPlayer player;
    if (!player.openFile(clip, nullptr))
        return 0.0;
    frames = 0;
    const auto start = Clock::now();
    player.play();
    while (player.isPlaying() || player.isFrameReady()) {
        const int taken = player.drain();
        frames += taken;
        if (taken == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = secondsSince(start);
    player.close();
    return frames / seconds;
}

// The seconds that ffmpeg's -benchmark reports as real time, 0 when it failed.
double ffmpegRealSeconds(const std::vector<std::string>& arguments)
{
    const auto log = std::filesystem::temp_directory_path() / "tarsel-benchmark-ffmpeg.log";
    std::filesystem::remove(log);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-loglevel", "info",
                                     "-benchmark"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = platform::runProcess(argv, log.string());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(log);
    const std::string output = text.str();
    const size_t at = output.rfind("rtime=");
    if (result.exitStatus != 0 || at == std::string::npos)
        return 0.0;
    return std::stod(output.substr(at + 6));
}

double ffmpegFramesPerSecond(const std::string& clip, int frames, unsigned threads)
{
    const double seconds =
        ffmpegRealSeconds({"-threads", std::to_string(threads), "-i", clip, "-an", "-f", "null", "-"});
    return seconds > 0.0 ? frames / seconds : 0.0;
}

double ffmpegSecondsToFirstFrame(const std::string& clip)
{
    std::vector<double> runs;
    for (int i = 0; i < FIRST_PICTURE_RUNS; ++i) {
        const auto start = Clock::now();
        const auto result = platform::runProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                                                  clip, "-an", "-frames:v", "1", "-f", "null", "-"});
        if (result.exitStatus == 0)
            runs.push_back(secondsSince(start));
    }
    return median(runs);
}

// FFmpeg's decoder alone in this process, as the player sets it up (the same frame threads, its
// own buffers): from opening the file to the first decoded picture.
double decoderSecondsToFirstFrame(const std::string& clip)
{
    const auto start = Clock::now();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0)
        return 0.0;
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) < 0
                           ? -1
                           : av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    double seconds = 0.0;
    if (context != nullptr && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0) {
        context->thread_count = VideoPlayer::SOFTWARE_DECODER_THREADS;
        if (avcodec_open2(context, codec, nullptr) == 0) {
            while (seconds == 0.0 && av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream)
                    avcodec_send_packet(context, packet);
                av_packet_unref(packet);
                if (avcodec_receive_frame(context, frame) == 0)
                    seconds = secondsSince(start);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return seconds;
}

// Every frame of the clip is presented as soon as it is queued: the player's clock leaps a second
// at each reading. Only the passes that present a frame count, and each runs until its pixels are
// drawn.
double mainThreadSecondsPerFrame(const std::string& clip, int& presented)
{
    ProbedPlayer player;
    uint64_t now = 0;
    player.setClock([&now] { return now += 1000; });
    if (!player.openFile(clip, nullptr))
        return 0.0;
    player.play();
    double seconds = 0.0;
    presented = 0;
    double shown = -1.0;
    while (player.isPlaying() || player.isFrameReady()) {
        if (!player.isFrameReady()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        const auto start = Clock::now();
        player.update();
        finish();
        const double pass = secondsSince(start);
        if (player.currentTime() != shown) {
            shown = player.currentTime();
            seconds += pass;
            ++presented;
        }
    }
    player.close();
    return presented > 0 ? seconds / presented : 0.0;
}

// One full-screen draw of a 1920x1080 RGBA texture into a 1920x1080 target, as the plane
// renderer's simplest pass does.
double fullScreenDrawSeconds(int draws)
{
    Shader pass;
    if (!pass.load("shaders/pass.vert", "shaders/pass.frag", ""))
        return 0.0;
    std::vector<unsigned char> pixels(static_cast<size_t>(W) * H * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>((i / 4 + 37 * (i % 4)) % 251);
    GLuint textures[2] = {};
    glGenTextures(2, textures);
    for (GLuint texture : textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
    const float quad[] = {-1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1, -1, -1, 0, 0, 1, 1, 1, 1, -1, 1, 0, 1};
    GLuint vao = 0;
    GLuint vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(1);
    glViewport(0, 0, W, H);
    pass.activate();
    pass.bindUniformLocation("inputTexture", 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures[0]);

    std::vector<double> runs;
    for (int i = 0; i <= draws; ++i) {
        const auto start = Clock::now();
        glDrawArrays(GL_TRIANGLES, 0, 6);
        finish();
        // The first draw compiles the program's variant.
        if (i > 0)
            runs.push_back(secondsSince(start));
    }
    Shader::deactivate();
    glBindVertexArray(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(2, textures);
    return median(runs);
}

struct FirstPicture {
    double opened = 0.0;
    double queued = 0.0;
    double presented = 0.0;
};

// One slot start: openFile, then from play() to the first frame in the queue and to its pixels
// drawn.
FirstPicture startOnce(ProbedPlayer& player, const std::string& clip)
{
    FirstPicture times;
    const auto opening = Clock::now();
    if (!player.openFile(clip, nullptr))
        return times;
    times.opened = secondsSince(opening);
    const auto start = Clock::now();
    player.play();
    while (!player.isFrameReady() && secondsSince(start) < 30.0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    times.queued = secondsSince(start);
    player.update();
    finish();
    times.presented = secondsSince(start);
    player.close();
    return times;
}

struct Starts {
    FirstPicture first;
    FirstPicture later;
    double decoderAlone = 0.0;
};

// The first start of a player in a fresh process, and the median of its later starts (the
// playback engine keeps its players, so every slot start after the first is one of those), each
// later start followed by FFmpeg's decoder alone, so that both meet the same load.
Starts secondsToFirstPicture(const std::string& clip)
{
    ProbedPlayer player;
    Starts starts;
    starts.first = startOnce(player, clip);
    std::vector<double> opened, queued, presented, decoder;
    for (int i = 0; i < FIRST_PICTURE_RUNS; ++i) {
        const FirstPicture again = startOnce(player, clip);
        opened.push_back(again.opened);
        queued.push_back(again.queued);
        presented.push_back(again.presented);
        decoder.push_back(decoderSecondsToFirstFrame(clip));
    }
    starts.later = {median(opened), median(queued), median(presented)};
    starts.decoderAlone = median(decoder);
    return starts;
}

// Made as a user makes a clip: x265 at its defaults (B-frames, a key frame every 250 frames),
// with a sound track.
std::string makeClip()
{
    const std::string clip = (std::filesystem::temp_directory_path() / "tarsel-benchmark-1080p-x265.mkv").string();
    if (std::filesystem::exists(clip))
        return clip;
    std::printf("Making a 10-second 1080p clip with x265's defaults: %s\n", clip.c_str());
    const auto made = platform::runProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                            "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10", "-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=48000:duration=10", "-c:a", "aac",
                                            "-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt",
                                            "yuv420p", clip});
    return made.exitStatus == 0 ? clip : std::string();
}

} // namespace

// Milliseconds by which the sound trails the picture at each flash of the picture (a negative
// figure: the sound leads), the gap before the pass that showed the flash (so that a late pass
// shows as such) and the flash's number, from 1.
struct SyncFigures {
    std::vector<double> offsets;
    std::vector<double> passGaps;
    std::vector<size_t> flashNumbers;
    // The flashes whose click is missing: their sound was lost.
    std::vector<size_t> unmatched;
};
// The sound figures over 100 loops and a play of the given length in seconds.
bool soundFigures(int playSeconds);

int main(int argc, char** argv)
{
    // Last come the sound figures: how far the sound is from the picture at each flash of a clip
    // with a flash and a click every second, over 100 loops of 0.2 s and over a long play, on
    // SDL's disk sound device. --sound gives only those; --play-seconds N sets the length of the
    // long play (30 s; 600 for ten minutes).
    bool soundOnly = false;
    int playSeconds = 30;
    std::string given;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--sound")
            soundOnly = true;
        else if (argument == "--play-seconds" && i + 1 < argc)
            playSeconds = std::max(2, std::atoi(argv[++i]));
        else
            given = argument;
    }
    if (soundOnly)
        return soundFigures(playSeconds) ? 0 : 1;
    const std::string clip = !given.empty() ? given : makeClip();
    if (clip.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    if (!makeContextCurrent()) {
        std::fprintf(stderr, "No GLES 3 context\n");
        return 1;
    }

    // Before anything else warms the process.
    const Starts starts = secondsToFirstPicture(clip);

    // The load of the machine changes from one second to the next, so each figure is taken beside
    // its yardstick several times over and the ratios of the rounds are compared.
    std::vector<double> workerRates, ffmpegRates, workerRatios, perFrames, draws, drawRatios;
    int frames = 0;
    int presented = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        workerRates.push_back(workerFramesPerSecond(clip, frames));
        ffmpegRates.push_back(ffmpegFramesPerSecond(clip, frames, VideoPlayer::SOFTWARE_DECODER_THREADS));
        workerRatios.push_back(ffmpegRates.back() > 0.0 ? workerRates.back() / ffmpegRates.back() : 0.0);
        perFrames.push_back(mainThreadSecondsPerFrame(clip, presented));
        draws.push_back(fullScreenDrawSeconds(50));
        drawRatios.push_back(draws.back() > 0.0 ? perFrames.back() / draws.back() : 0.0);
    }
    const double ffmpegFirst = ffmpegSecondsToFirstFrame(clip);

    std::printf("clip: %s, %d frames, %u cores, medians of %d rounds\n", clip.c_str(), frames,
                std::thread::hardware_concurrency(), ROUNDS);
    std::printf("worker: %.1f frames/s, ffmpeg -threads %d -f null: %.1f frames/s, ratio %.2f (target at least "
                "0.95)\n",
                median(workerRates), VideoPlayer::SOFTWARE_DECODER_THREADS, median(ffmpegRates),
                median(workerRatios));
    std::printf("main thread per presented frame: %.2f ms over %d frames, one full-screen textured draw: %.2f ms, "
                "ratio %.2f (target at most 2)\n",
                median(perFrames) * 1000.0, presented, median(draws) * 1000.0, median(drawRatios));
    std::printf("ffmpeg -frames:v 1 on the same file (a process start, probing included): %.1f ms; FFmpeg's "
                "decoder alone in this process, %d frame threads, open to first picture, between the later starts "
                "(median): %.1f ms\n",
                ffmpegFirst * 1000.0, VideoPlayer::SOFTWARE_DECODER_THREADS, starts.decoderAlone * 1000.0);
    const auto printStart = [ffmpegFirst](const char* which, const FirstPicture& times) {
        std::printf("play() to first picture, %s: %.1f ms, target at most 150 ms, %.2f x ffmpeg's first frame "
                    "(queued after %.1f ms; openFile before it %.1f ms)\n",
                    which, times.presented * 1000.0, ffmpegFirst > 0.0 ? times.presented / ffmpegFirst : 0.0,
                    times.queued * 1000.0, times.opened * 1000.0);
    };
    printStart("first start in the process", starts.first);
    printStart("later starts of the same player (median)", starts.later);
    return soundFigures(playSeconds) ? 0 : 1;
}

namespace {

constexpr int DEVICE_RATE = 48000;
// The sample frames of one device buffer, as the sound layer opens the device.
constexpr size_t DEVICE_BUFFER = 1024;
// A click further than this from a flash belongs to another one: the sound of that flash was lost.
constexpr double MATCH_WINDOW = 100.0;

// When each buffer of the disk device reached its file, watched from a thread of its own so that
// the times do not wait for the passes.
class DeviceWatch {
public:
    DeviceWatch(std::filesystem::path file, Clock::time_point start)
        : m_file(std::move(file)), m_start(start), m_thread([this] { watch(); })
    {
    }
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;
    ~DeviceWatch() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Milliseconds at which the file first held this sample frame, negative if it never did; only
    // after stop().
    double writtenAt(size_t frame) const
    {
        const auto write = std::find_if(m_writes.begin(), m_writes.end(), [frame](const auto& w) { return w.second > frame; });
        return write == m_writes.end() ? -1.0 : write->first;
    }

private:
    void watch()
    {
        while (!m_stop) {
            std::error_code error;
            const auto bytes = std::filesystem::file_size(m_file, error);
            const size_t frames = error ? 0 : static_cast<size_t>(bytes) / (2 * sizeof(float));
            if (frames > (m_writes.empty() ? 0 : m_writes.back().second))
                m_writes.emplace_back(secondsSince(m_start) * 1000.0, frames);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::filesystem::path m_file;
    Clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    std::vector<std::pair<double, size_t>> m_writes;
    std::thread m_thread;
};

// Milliseconds at which each click (a loud sample after 10 ms of silence) was heard: the device
// plays a buffer over the buffer's time from when it wrote it.
std::vector<double> clickTimes(const std::filesystem::path& output, const DeviceWatch& watch)
{
    std::vector<float> samples;
    if (FILE* file = std::fopen(output.c_str(), "rb")) {
        float block[4096];
        size_t read = 0;
        while ((read = std::fread(block, sizeof(float), 4096, file)) > 0)
            samples.insert(samples.end(), block, block + read);
        std::fclose(file);
    }
    std::vector<double> clicks;
    size_t lastLoud = 0;
    for (size_t frame = 0; frame * 2 < samples.size(); ++frame) {
        if (std::fabs(samples[frame * 2]) < 0.05f)
            continue;
        if (clicks.empty() || frame - lastLoud > DEVICE_RATE / 100) {
            const size_t bufferEnd = (frame / DEVICE_BUFFER + 1) * DEVICE_BUFFER;
            const double written = watch.writtenAt(bufferEnd - 1);
            if (written >= 0.0)
                clicks.push_back(written + static_cast<double>(frame % DEVICE_BUFFER) * 1000.0 / DEVICE_RATE);
        }
        lastLoud = frame;
    }
    return clicks;
}

// A clip of 320x180 with the flash at every whole second of its time stamps and a 4-ms click in
// its sound at the same instant, encoded with x265's defaults; kept in the temporary folder.
std::string makeClickClip(int seconds)
{
    const std::string clip =
        (std::filesystem::temp_directory_path() / ("tarsel-benchmark-clicks-" + std::to_string(seconds) + ".mkv")).string();
    if (std::filesystem::exists(clip))
        return clip;
    const std::string length = std::to_string(seconds);
    const auto made = platform::runProcess(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=320x180:r=25:d=" + length, "-f", "lavfi", "-i",
         "aevalsrc=exprs='if(lt(mod(t\\,1)\\,0.004)\\,0.5\\,0)':s=48000:d=" + length, "-c:a", "pcm_s16le", "-c:v",
         "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", clip});
    return made.exitStatus == 0 ? clip : std::string();
}

// The frame shown is one of the flashes: a whole second of the file.
bool isFlash(double seconds)
{
    return seconds > 0.5 && std::fabs(seconds - std::round(seconds)) < 0.001;
}

} // namespace

// Plays the clip through SDL's disk driver, whose device runs at its own speed against the steady
// clock that drives the picture (it waits 21 ms per buffer of 21.33 ms, longer on a loaded
// machine), until the given number of flashes has been shown. A flash's time is the end of the
// pass that drew it, a click's when the device played it.
bool soundPictureOffsets(const std::string& clip, VideoInputConfig::LoopMode mode, double inPoint, double outPoint,
                         size_t flashes, SyncFigures& figures)
{
    // Named by the process: a benchmark run beside this one writes its own.
    const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("tarsel-benchmark-sound-" + std::to_string(getpid()) + ".raw");
    std::filesystem::remove(output);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    AudioSystem audio;
    audio.initialize();
    AudioDevice* device = audio.audioDevice(0);
    VideoPlayer player;
    player.setMediaCheck(&mediaCheck());
    const auto start = Clock::now();
    const auto millisecondsNow = [start] { return secondsSince(start) * 1000.0; };
    player.setClock([&] { return static_cast<uint64_t>(millisecondsNow()); });
    if (device == nullptr || !player.openFile(clip, device->createStream())) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    player.setLooping(mode);
    player.setInPoint(inPoint);
    if (outPoint > 0.0)
        player.setOutPoint(outPoint);

    DeviceWatch watch(output, start);
    std::vector<double> flashTimes;
    std::vector<double> passGaps;
    double shown = -1.0;
    double previousPass = 0.0;
    const double limit = static_cast<double>(flashes) * 1.5 + 60.0;
    player.play();
    while (flashTimes.size() < flashes && secondsSince(start) < limit) {
        const double passStart = millisecondsNow();
        player.update();
        if (player.currentTime() != shown) {
            shown = player.currentTime();
            if (isFlash(shown)) {
                flashTimes.push_back(millisecondsNow());
                passGaps.push_back(passStart - previousPass);
            }
        }
        previousPass = passStart;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The sound of the last flash is still on its way to the device.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    watch.stop();
    player.close();
    audio.finalize();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    const std::vector<double> clicks = clickTimes(output, watch);
    std::filesystem::remove(output);
    figures = {};
    for (size_t i = 0; i < flashTimes.size(); ++i) {
        const auto nearest = std::min_element(clicks.begin(), clicks.end(), [&](double a, double b) {
            return std::fabs(a - flashTimes[i]) < std::fabs(b - flashTimes[i]);
        });
        if (nearest == clicks.end() || std::fabs(*nearest - flashTimes[i]) > MATCH_WINDOW) {
            figures.unmatched.push_back(i + 1);
            continue;
        }
        figures.offsets.push_back(*nearest - flashTimes[i]);
        figures.passGaps.push_back(passGaps[i]);
        figures.flashNumbers.push_back(i + 1);
    }
    return flashTimes.size() == flashes;
}

void printSync(const char* what, const SyncFigures& figures)
{
    std::vector<double> sizes;
    for (double offset : figures.offsets)
        sizes.push_back(std::fabs(offset));
    if (sizes.empty()) {
        std::printf("%s: no flash with its click (%zu without)\n", what, figures.unmatched.size());
        return;
    }
    const double mean = std::accumulate(figures.offsets.begin(), figures.offsets.end(), 0.0) / figures.offsets.size();
    const auto over = std::count_if(sizes.begin(), sizes.end(), [](double size) { return size > 40.0; });
    std::printf("%s: %zu flashes, sound after picture %.1f ms on average, size median %.1f ms, worst %.1f ms, "
                "%ld over 40 ms, %zu without their click (target within 40)\n",
                what, sizes.size(), mean, median(sizes), *std::max_element(sizes.begin(), sizes.end()),
                static_cast<long>(over), figures.unmatched.size());
    for (size_t flash : figures.unmatched)
        std::printf("  flash %zu: no click within %.0f ms\n", flash, MATCH_WINDOW);
    // The worst flashes, with the gap before the pass that drew them and the flash after them.
    std::vector<size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    for (size_t i = 0; i < std::min<size_t>(3, order.size()); ++i) {
        const size_t at = order[i];
        std::printf("  flash %zu: %.1f ms after a pass gap of %.1f ms; next flash %.1f ms\n", figures.flashNumbers[at],
                    figures.offsets[at], figures.passGaps[at],
                    at + 1 < figures.offsets.size() ? figures.offsets[at + 1] : 0.0);
    }
}

bool soundFigures(int playSeconds)
{
    const std::string loopClip = makeClickClip(2);
    const std::string longClip = makeClickClip(playSeconds);
    if (loopClip.empty() || longClip.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the click clips\n");
        return false;
    }
    // Loops of 0.2 s in "Frame" mode around the click at 1 s, far from the key frame at 0.
    SyncFigures loops;
    if (!soundPictureOffsets(loopClip, VideoInputConfig::LM_ANY, 0.9, 1.1, 100, loops))
        return false;
    printSync("100 loops of 0.2 s", loops);
    SyncFigures play;
    if (!soundPictureOffsets(longClip, VideoInputConfig::LM_NONE, 0.0, -1.0, static_cast<size_t>(playSeconds - 1),
                             play))
        return false;
    const std::string what = std::to_string(playSeconds) + " s of play";
    printSync(what.c_str(), play);
    return true;
}
