#include "MediaPool.h"

#include "SheetNames.h"
#include "TemporaryRecord.h"
#include "VideoFileFormats.h"
#include "platform/FileIo.h"
#include "platform/Process.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <stb/stb_image.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const LOGO_PATH = "media/splash-screen.png";
const char* const WIFI_QR_PATH = "media/wifi_qr.png";
const char* const FILE_MANAGER_QR_PATH = "media/qr-tinyfilemgr.png";
const char* const PREVIEW_BACKGROUND_PATH = "media/preview-bg.png";
const char* const FFMPEG_LOG_PATH = "ffmpeg_log.txt";
// Where the tool's output goes when its log cannot be written (a working directory that is
// read-only or full): the sheet still comes.
const char* const NO_LOG = "/dev/null";
constexpr auto SCAN_PAUSE = std::chrono::seconds(10);
// Folders the scans enter below the video and shader folders. Each level holds a descriptor open
// while the ones below it are walked and makes every path below it longer to handle: a tree as
// deep as a path can name (some 2000 levels) would take the process's descriptors and seconds of
// every scan.
constexpr int MAX_FOLDER_DEPTH = 32;

// Each frame scaled to fit a 160x160 tile by its shape on display (dar: its pixels' own shape
// included, as the player shows it), centred on the background; 100 frames tiled 10x10. A side
// is one pixel at the least: a picture of 2048x2 keeps a line, where the scale's own fitting
// would round it to none.
const char* const CONTACT_SHEET_FILTER =
    "[1:v]scale=w='max(1,min(160,round(160*dar)))':h='max(1,min(160,round(160/dar)))'[frame];"
    "[0:v][frame]overlay=(W-w)/2:(H-h)/2:shortest=1,tile=10x10";
// The scan's threads: one file slow to read holds one of them, never the sheets of the others.
constexpr size_t SCAN_THREADS = 2;

ImageBuffer loadRgbPng(const std::string& path, bool reportLoaded)
{
    int width = 0;
    int height = 0;
    int channelsInFile = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channelsInFile, 3);
    if (!pixels) {
        std::fprintf(stderr, "Failed to load PNG: %s\n", path.c_str());
        return {};
    }
    if (reportLoaded)
        std::printf("Loaded PNG: %s\nSize: %d x %d\nChannels: %d\n", path.c_str(), width, height, channelsInFile);
    return ImageBuffer(width, height, 3, pixels);
}

// "file:" keeps ffmpeg from reading any part of a name as a protocol or an option.
std::vector<std::string> contactSheetCommand(const std::string& videoPath, const std::string& sheetPath)
{
    // -nostdin -y: a leftover sheet must not make ffmpeg ask before overwriting it.
    // -update 1: the output is one file, even when its name holds a frame-number pattern such as %d.
    // -f image2 -c:v png: the temporary name has no extension that names the format.
    // The whitelists: the video is read as the player reads it, never as a list of other files.
    // -max_alloc and -max_pixels: the player's limits, so that a file's own tables or a picture
    // the player would refuse cost the tool no more than they cost the player.
    // -threads 1 and -filter_complex_threads 1: each thread's stack counts against the data limit
    // the tool runs under, and a thread a core for each decoder, the filters and the encoder would
    // leave the file little of it; a sheet of 100 small tiles takes one well under a second.
    return {"ffmpeg", "-nostdin", "-y", "-max_alloc", std::to_string(MAX_FFMPEG_ALLOCATION),
            "-filter_complex_threads", "1",
            "-threads", "1", "-loop", "1", "-i", PREVIEW_BACKGROUND_PATH,
            "-format_whitelist", VIDEO_FORMAT_WHITELIST, "-protocol_whitelist", VIDEO_PROTOCOL_WHITELIST,
            "-max_pixels", std::to_string(MAX_VIDEO_PICTURE_PIXELS), "-threads", "1",
            "-i", "file:" + videoPath,
            "-filter_complex", CONTACT_SHEET_FILTER, "-frames:v", "1", "-pix_fmt", "rgb24", "-update", "1",
            "-f", "image2", "-c:v", "png", "-threads", "1", "file:" + sheetPath};
}

std::string joined(const std::vector<std::string>& words)
{
    std::string line;
    for (const auto& word : words)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

struct ScanLists {
    std::vector<std::string> videos;
    std::unordered_set<std::string> previews;
    std::vector<std::string> partialSheets;
    std::vector<std::string> moveLeftovers;
};

// Depth first, in the order of the listing. Links to folders and folders whose names begin with a
// dot are not entered, nor folders more than MAX_FOLDER_DEPTH below the video folder; a folder that
// cannot be read is left out with everything below it. Of the temporary sheets and copies only
// leftovers are taken, regular files themselves: a link or a folder of that name, or a name that
// only resembles a copy's, is someone else's.
void walkVideoFolder(const fs::path& folder, ScanLists& lists, int depth)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        std::error_code ignored;
        if (it->is_directory(ignored)) {
            if (!it->is_symlink(ignored) && name.front() != '.' && depth < MAX_FOLDER_DEPTH)
                walkVideoFolder(path, lists, depth + 1);
            continue;
        }
        if (!it->is_regular_file(ignored))
            continue;
        if (sheetnames::isSheet(name))
            lists.previews.insert(path.string());
        else if (!sheetnames::isReserved(name))
            lists.videos.push_back(path.string());
        else if (it->is_symlink(ignored))
            continue;
        else if (sheetnames::isPartialSheet(name))
            lists.partialSheets.push_back(path.string());
        else if (sheetnames::isMoveCopy(name) || sheetnames::isMovedSource(name))
            lists.moveLeftovers.push_back(path.string());
    }
}

// The stamps of the regular file at path; none when it is gone or no regular file.
std::optional<FileStamps> stampsOf(const std::string& path)
{
    const platform::UniqueFd file = platform::openRegularFile(path);
    return file.valid() ? FileStamps::of(file.get()) : std::nullopt;
}

// How a program that failed ended, for the log.
std::string endOf(const platform::ProcessResult& result)
{
    if (result.signal != 0)
        return "was ended by signal " + std::to_string(result.signal);
    return "ended with status " + std::to_string(result.exitStatus);
}

} // namespace

MediaPool::MediaPool(Watcher watcher, std::chrono::milliseconds previewTimeLimit, std::string shaderChecker,
                     std::string mediaChecker, std::string verdictFile, MediaCheck::Limits mediaLimits,
                     ShaderCheck::Limits shaderLimits)
    : m_logo(LOGO_PATH),
      m_videoFilePath("../videos/"),
      m_generativeShaderPath("../shaders/generative/"),
      m_effectShaderPath("../shaders/effect/"),
      m_directoryCache(256, std::chrono::seconds(5)),
      m_previewCache(30, std::chrono::seconds(200)),
      m_shaderCheck(std::move(shaderChecker), shaderLimits),
      m_mediaCheck(std::move(mediaChecker), mediaLimits, std::move(verdictFile)),
      m_previewTimeLimit(previewTimeLimit),
      m_leftovers(sheetnames::RECORD_FOLDER, {m_videoFilePath, m_generativeShaderPath, m_effectShaderPath})
{
    loadQrCodeImageBuffer();
    loadQrCodeTFMImageBuffer();
    if (watcher == Watcher::Started)
        startDirectoryWatcher();
}

MediaPool::~MediaPool()
{
    stopDirectoryWatcher();
}

std::shared_ptr<DirectoryNode> MediaPool::getVideoDirectoryEntries(const std::string& name)
{
    return m_directoryCache.getEntries(getVideoFilePath(name));
}

std::shared_ptr<DirectoryNode> MediaPool::getGenerativeShaderFiles(const std::string& name)
{
    return m_directoryCache.getEntries(getGenerativeShaderFilePath(name));
}

std::shared_ptr<DirectoryNode> MediaPool::getEffectShaderFiles(const std::string& name)
{
    return m_directoryCache.getEntries(getEffectShaderFilePath(name));
}

void MediaPool::forgetListing(const std::string& folder)
{
    // The listings are keyed by root plus folder, which always ends in one "/".
    const size_t end = folder.find_last_not_of('/');
    m_directoryCache.forget(end == std::string::npos ? "/" : folder.substr(0, end + 1) + "/");
}

std::shared_ptr<PreviewNode> MediaPool::getPreview(const std::string& previewPath)
{
    return m_previewCache.getEntry(previewPath);
}

void MediaPool::startDirectoryWatcher()
{
    stopDirectoryWatcher();
    m_isWatcherRunning = true;
    m_thread = std::thread(&MediaPool::runMediaDirectoryWatcher, this);
}

void MediaPool::stopDirectoryWatcher()
{
    {
        // Under the pause's lock, so the watcher cannot miss the change between its check and its wait.
        std::lock_guard lock(m_pauseMutex);
        m_isWatcherRunning = false;
    }
    m_pauseChanged.notify_all();
    if (m_thread.joinable()) {
        m_scanStop.request_stop();
        m_thread.join();
        m_scanStop = std::stop_source();
    }
    // What the last scan and the first uses since found is not lost at the exit.
    m_mediaCheck.keepVerdicts();
}

void MediaPool::loadQrCodeImageBuffer()
{
    m_qrCodeImageBuffer = loadRgbPng(WIFI_QR_PATH, true);
}

void MediaPool::loadQrCodeTFMImageBuffer()
{
    m_qrCodeTFMImageBuffer = loadRgbPng(FILE_MANAGER_QR_PATH, false);
}

void MediaPool::runMediaDirectoryWatcher()
{
    while (m_isWatcherRunning) {
        try {
            checkShaderFiles();
            updateVideoFilePreviews();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Preview scan failed: %s\n", error.what());
        }
        if (!waitForNextScan())
            return;
    }
}

bool MediaPool::waitForNextScan()
{
    std::unique_lock lock(m_pauseMutex);
    return !m_pauseChanged.wait_for(lock, SCAN_PAUSE, [this] { return !m_isWatcherRunning; });
}

void MediaPool::checkShaderFiles()
{
    const std::pair<const std::string&, ShaderFiles (*)(const std::string&)> folders[] = {
        {m_generativeShaderPath, ShaderFiles::generative}, {m_effectShaderPath, ShaderFiles::planeEffect}};
    m_leftovers.settle(m_scanStop.get_token());
    for (const auto& [folder, filesOf] : folders) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (m_scanStop.stop_requested())
                return;
            if (it.depth() >= MAX_FOLDER_DEPTH)
                it.disable_recursion_pending();
            std::error_code ignored;
            // Editors' temporaries and what else is hidden is not the performer's to choose; a
            // shader moved to another medium may have left its source aside here.
            const std::string name = it->path().filename().string();
            if (name.starts_with('.')) {
                if (it->is_directory(ignored))
                    it.disable_recursion_pending();
                else if (sheetnames::isMoveCopy(name) || sheetnames::isMovedSource(name))
                    m_leftovers.keep(it->path());
                continue;
            }
            if (!it->is_regular_file(ignored))
                continue;
            if (const auto sources = ShaderSources::read(filesOf(it->path().string())))
                m_shaderCheck.queue(*sources, m_scanStop.get_token());
        }
    }
}

void MediaPool::updateVideoFilePreviews()
{
    // Before the walk, so that a source an interrupted move put back is found where it belongs.
    m_leftovers.settle(m_scanStop.get_token());
    ScanLists lists;
    walkVideoFolder(m_videoFilePath, lists, 0);
    for (const auto& partial : lists.partialSheets)
        m_leftovers.keep(partial);
    for (const auto& leftover : lists.moveLeftovers)
        m_leftovers.keep(leftover);
    // Files that are gone need not be remembered.
    const auto isGone = [&](const auto& entry) {
        return std::find(lists.videos.begin(), lists.videos.end(), entry.first) == lists.videos.end();
    };
    {
        const std::lock_guard lock(m_scanMutex);
        std::erase_if(m_unreadableVideos, isGone);
        std::erase_if(m_slowVideos, isGone);
    }
    // New sheets first; then the verdicts of the videos that have theirs, so that their first uses
    // find them (after a restart with other limits, or a new checker).
    std::vector<std::string> jobs;
    std::vector<std::string> verdictsOnly;
    for (const auto& video : lists.videos)
        (lists.previews.contains(video + sheetnames::SHEET_SUFFIX) ? verdictsOnly : jobs).push_back(video);
    const size_t sheets = jobs.size();
    jobs.insert(jobs.end(), verdictsOnly.begin(), verdictsOnly.end());
    runScanJobs(jobs, sheets);
    // A stopped scan's verdicts are kept by the stop, once the scan has ended.
    if (!m_scanStop.stop_requested())
        m_mediaCheck.scanEnded();
}

void MediaPool::runScanJobs(const std::vector<std::string>& videos, size_t sheets)
{
    const size_t threads = std::max<size_t>(1, std::min(SCAN_THREADS, videos.size()));
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    size_t working = threads;
    std::unordered_set<std::string> handled(videos.begin(), videos.end());
    const std::stop_token stop = m_scanStop.get_token();
    const std::stop_callback wake(stop, [&] {
        const std::lock_guard lock(mutex);
        ended.notify_all();
    });
    const auto work = [&] {
        for (size_t job = next++; job < videos.size() && !stop.stop_requested(); job = next++)
            runScanJob(videos[job], job < sheets);
        std::unique_lock lock(mutex);
        --working;
        ended.notify_all();
        // While a file slow to read holds another thread, the videos that come meanwhile get their
        // sheets, as they would at the next scan.
        const auto over = [&] { return working == 0 || stop.stop_requested(); };
        while (!ended.wait_for(lock, SCAN_PAUSE, over))
            makeSheetsOfNewVideos(handled);
    };
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // The scan's own thread does their work.
            --working;
        }
    }
    work();
}

void MediaPool::makeSheetsOfNewVideos(std::unordered_set<std::string>& handled)
{
    ScanLists lists;
    walkVideoFolder(m_videoFilePath, lists, 0);
    for (const auto& video : lists.videos) {
        if (m_scanStop.stop_requested())
            return;
        if (handled.insert(video).second && !lists.previews.contains(video + sheetnames::SHEET_SUFFIX))
            runScanJob(video, true);
    }
}

void MediaPool::runScanJob(const std::string& videoPath, bool makesSheet)
{
    try {
        if (!makesSheet)
            giveVerdict(videoPath);
        else if (!isKnownUnreadable(videoPath))
            generateVideoFilePreview(videoPath);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Preview scan failed for %s: %s\n", videoPath.c_str(), error.what());
    }
    m_mediaCheck.keepVerdictsIfDue();
}

void MediaPool::giveVerdict(const std::string& videoPath)
{
    const platform::UniqueFd file = platform::openRegularFile(videoPath);
    const std::optional<FileStamps> stamps = file.valid() ? FileStamps::of(file.get()) : std::nullopt;
    if (!stamps || m_mediaCheck.known(file.get()))
        return;
    const MediaCheck::Answer answer = m_mediaCheck.checkForScan(file.get(), m_scanStop.get_token());
    if (answer.slow)
        tellSlowOnce(videoPath, *stamps, answer);
}

bool MediaPool::isKnownUnreadable(const std::string& videoPath)
{
    const std::optional<FileStamps> stamps = stampsOf(videoPath);
    const std::lock_guard lock(m_scanMutex);
    const auto unreadable = m_unreadableVideos.find(videoPath);
    return unreadable != m_unreadableVideos.end() && unreadable->second == stamps;
}

void MediaPool::rememberUnreadable(const std::string& videoPath, const FileStamps& stamps)
{
    const std::lock_guard lock(m_scanMutex);
    m_unreadableVideos[videoPath] = stamps;
}

void MediaPool::tellUnrecordedOnce(const std::error_code& error)
{
    {
        const std::lock_guard lock(m_scanMutex);
        if (std::exchange(m_unrecordedReason, error) == error || !error)
            return;
    }
    std::fprintf(stderr,
                 "Previews are made without their records in %s: %s; a sheet a kill interrupts stays under its "
                 "temporary name beside its video, for the user to remove\n",
                 sheetnames::RECORD_FOLDER.c_str(), error.message().c_str());
}

std::string MediaPool::toolLog()
{
    const platform::UniqueFd log(::open(FFMPEG_LOG_PATH, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644));
    const std::error_code error = log.valid() ? std::error_code() : platform::lastError();
    {
        const std::lock_guard lock(m_scanMutex);
        if (std::exchange(m_toolLogFailure, error) == error || !error)
            return log.valid() ? FFMPEG_LOG_PATH : NO_LOG;
    }
    std::fprintf(stderr, "The preview tool's output is not kept: %s: %s\n", FFMPEG_LOG_PATH, error.message().c_str());
    return NO_LOG;
}

void MediaPool::tellSlowOnce(const std::string& videoPath, const FileStamps& stamps, const MediaCheck::Answer& answer)
{
    {
        const std::lock_guard lock(m_scanMutex);
        const auto told = m_slowVideos.find(videoPath);
        if (told != m_slowVideos.end() && told->second == stamps)
            return;
        m_slowVideos[videoPath] = stamps;
    }
    std::fprintf(stderr, "No preview for %s yet: %s; the scan checks it again less often\n", videoPath.c_str(),
                 answer.reason.c_str());
}

bool MediaPool::passesMediaCheck(const std::string& videoPath, int file, const FileStamps& stamps)
{
    const MediaCheck::Answer answer = m_mediaCheck.checkForScan(file, m_scanStop.get_token());
    // A file the player does not show but FFmpeg reads within the limits has its sheet too.
    if (answer.verdict == MediaCheck::Verdict::Refused && !answer.readable) {
        std::fprintf(stderr, "No preview for %s: %s\n", videoPath.c_str(), answer.reason.c_str());
        rememberUnreadable(videoPath, stamps);
    }
    if (answer.slow)
        tellSlowOnce(videoPath, stamps, answer);
    return answer.verdict == MediaCheck::Verdict::Opens || answer.readable;
}

bool MediaPool::generateVideoFilePreview(const std::string& videoPath)
{
    // A video whose name leaves no room for the suffix can have no sheet.
    const std::optional<fs::path> sheet = sheetnames::sheetOf(videoPath);
    if (!sheet)
        return false;
    // The tool would build what the file makes FFmpeg build, as the player would: FFmpeg judges it
    // first in the media check, under its limits.
    const platform::UniqueFd file = platform::openRegularFile(videoPath);
    const std::optional<FileStamps> stamps = file.valid() ? FileStamps::of(file.get()) : std::nullopt;
    if (!stamps || !passesMediaCheck(videoPath, file.get(), *stamps))
        return false;
    // Made afresh for the tool, so it writes through nothing that stands in the folder, and locked
    // until the sheet has its name, so no other scan takes it for a leftover.
    platform::LockedFile partialSheet;
    if (const std::error_code error = platform::createLockedFile(
            sheetnames::partialSheetPattern(platform::folderOf(videoPath)), partialSheet)) {
        std::fprintf(stderr, "No preview for %s: %s\n", videoPath.c_str(), error.message().c_str());
        return false;
    }
    // Recorded, so that a later run removes what a kill leaves of it, and no user's file of its name.
    TemporaryRecord record(sheetnames::RECORD_FOLDER);
    tellUnrecordedOnce(record.write({TemporaryRecord::made(partialSheet)}));
    // As the tool would make it.
    ::fchmod(partialSheet.fd.get(), 0644);
    std::printf("Generating preview png for: %s\n", videoPath.c_str());
    const std::string sheetPath = partialSheet.path.string();
    // Under the check's limits: the file may have changed since, and what the tool's filters hold
    // is its own.
    const auto command = m_mediaCheck.limitedCommand(contactSheetCommand(videoPath, sheetPath));
    std::printf("EXEC: %s\n", joined(command).c_str());

    const auto result = platform::runProcess(command, toolLog(),
                                             {.timeout = m_previewTimeLimit, .stop = m_scanStop.get_token()});
    if (result.timedOut)
        std::fprintf(stderr, "Preview tool ended after %lld ms: %s\n",
                     static_cast<long long>(m_previewTimeLimit.count()), videoPath.c_str());
    std::error_code ignored;
    if (!result.started || result.exitStatus != 0) {
        // A file the tool could not read or hung on waits until it changes; a stop, a tool the
        // checker could not start, or one killed from outside says nothing about the file.
        const bool toolRan = result.started && result.exitStatus != MediaCheck::EXIT_CANNOT_CHECK;
        if (toolRan && !result.stopped && !MediaCheck::endedFromOutside(result, m_mediaCheck.limits())) {
            rememberUnreadable(videoPath, *stamps);
            if (!result.timedOut)
                std::fprintf(stderr, "No preview for %s: the preview tool %s (its output is in %s)\n",
                             videoPath.c_str(), endOf(result).c_str(), FFMPEG_LOG_PATH);
        }
        fs::remove(sheetPath, ignored);
        return false;
    }
    {
        const std::lock_guard lock(m_scanMutex);
        m_unreadableVideos.erase(videoPath);
    }
    const std::string previewPath = sheet->string();
    std::error_code error;
    fs::rename(sheetPath, previewPath, error);
    if (error) {
        std::fprintf(stderr, "Failed to rename %s to %s: %s\n", sheetPath.c_str(), previewPath.c_str(),
                     error.message().c_str());
        fs::remove(sheetPath, ignored);
        return false;
    }
    std::printf("ffmpeg successful\n");
    return true;
}
