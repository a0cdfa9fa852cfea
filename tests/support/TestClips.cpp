#include "support/TestClips.h"


#include "platform/Process.h"

bool makeClip(const std::filesystem::path& output, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(output.string());
    const platform::ProcessResult result = platform::runProcess(argv);
    if (result.exitStatus == 0 && std::filesystem::exists(output))
        return true;
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    return false;
}

bool makeHevcClip(const std::filesystem::path& output, int width, int height, double seconds, const std::string& colour,
                  const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments{"-f", "lavfi", "-i",
                                       "color=c=" + colour + ":s=" + std::to_string(width) + "x" +
                                           std::to_string(height) + ":r=25:d=" + std::to_string(seconds)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    for (const char* option :
         {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709", "-color_primaries", "bt709",
          "-color_trc", "bt709", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:keyint=1",
          "-pix_fmt", "yuv420p"})
        arguments.emplace_back(option);
    return makeClip(output, arguments);
}

int openMemfdCount(const std::string& name)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target.string().rfind("/memfd:" + name, 0) == 0)
            ++count;
    }
    return count;
}
