#pragma once

#include "DirectoryCache.h"
#include "ImageBuffer.h"
#include "Leftovers.h"
#include "MediaCheck.h"
#include "PreviewCache.h"
#include "ShaderCheck.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

// The media library the menus browse: the media folders and their listings, the preview contact
// sheets next to the videos, the checks of the shader and video files (made by a watcher thread;
// a performer's first use of a file goes ahead of them), and the menus' logo and QR images.
class MediaPool {
public:
    enum class Watcher { Started, NotStarted };

    // The sheet of a 1080p HEVC clip takes the tool about 2 s: one still running after this is
    // taken to hang on its file, and is ended.
    static constexpr std::chrono::seconds PREVIEW_TIME_LIMIT{30};

    // Tests build the pool without its watcher and drive the scans themselves.
    explicit MediaPool(Watcher watcher = Watcher::Started,
                       std::chrono::milliseconds previewTimeLimit = PREVIEW_TIME_LIMIT,
                       std::string shaderChecker = ShaderCheck::programBesideThisOne(),
                       std::string mediaChecker = MediaCheck::programBesideThisOne(),
                       std::string verdictFile = MediaCheck::VERDICT_FILE, MediaCheck::Limits mediaLimits = {},
                       ShaderCheck::Limits shaderLimits = {});
    MediaPool(const MediaPool&) = delete;
    MediaPool& operator=(const MediaPool&) = delete;
    ~MediaPool();

    const ImageBuffer& getLogo() const { return m_logo; }
    const ImageBuffer& getQrCodeImageBuffer() const { return m_qrCodeImageBuffer; }
    const ImageBuffer& getQrCodeTFMImageBuffer() const { return m_qrCodeTFMImageBuffer; }

    std::string getVideoFilePath(const std::string& name) const { return m_videoFilePath + name; }
    std::string getGenerativeShaderFilePath(const std::string& name) const { return m_generativeShaderPath + name; }
    std::string getEffectShaderFilePath(const std::string& name) const { return m_effectShaderPath + name; }

    std::shared_ptr<DirectoryNode> getVideoDirectoryEntries(const std::string& name);
    std::shared_ptr<DirectoryNode> getGenerativeShaderFiles(const std::string& name);
    std::shared_ptr<DirectoryNode> getEffectShaderFiles(const std::string& name);
    // The folder's listing is read again at the next request; folder as the listings give it,
    // media root included, with or without a final "/".
    void forgetListing(const std::string& folder);
    // previewPath is the contact sheet's path as the listings give it, video folder included.
    std::shared_ptr<PreviewNode> getPreview(const std::string& previewPath);
    // The verdicts on the shader files, which the watcher checks as they appear or change.
    ShaderCheck& shaderCheck() { return m_shaderCheck; }
    // The verdicts on the video files, which the scan and the players' first uses ask for.
    MediaCheck& mediaCheck() { return m_mediaCheck; }

    void startDirectoryWatcher();
    void stopDirectoryWatcher();

    // One scan of the video folder: the sheets it lacks, then the verdicts of the videos that have
    // theirs, on two threads. A stop requested meanwhile ends it, and the tools running then.
    void updateVideoFilePreviews();
    // One scan of the shader folders: the files not checked as they are now are queued for their
    // checks, which run beside the scan's other work; a stop requested drops them.
    void checkShaderFiles();
    bool generateVideoFilePreview(const std::string& videoPath);

private:
    // The videos from the first `sheets` on get only their verdicts.
    void runScanJobs(const std::vector<std::string>& videos, size_t sheets);
    void runScanJob(const std::string& videoPath, bool makesSheet);
    // The sheets of the videos the scan has not handled yet, which are then handled.
    void makeSheetsOfNewVideos(std::unordered_set<std::string>& handled);
    // The media check of a video that has its sheet, unless it has a verdict.
    void giveVerdict(const std::string& videoPath);
    // Whether the video, as it is now, was refused or could not be read by the tool.
    bool isKnownUnreadable(const std::string& videoPath);
    void rememberUnreadable(const std::string& videoPath, const FileStamps& stamps);
    // Logs once why the sheets are made without their records, the first time after one was
    // recorded or for another reason.
    void tellUnrecordedOnce(const std::error_code& error);
    // The log the tool writes to: FFMPEG_LOG_PATH while it can be written, else none, told once.
    std::string toolLog();
    // Logs once for the file as it is that its check had no verdict in time.
    void tellSlowOnce(const std::string& videoPath, const FileStamps& stamps, const MediaCheck::Answer& answer);
    // Checked by the media check, through the descriptor file is open on: a video refused is
    // logged and remembered under the stamps it had; one it could not check now is tried at a
    // later scan.
    bool passesMediaCheck(const std::string& videoPath, int file, const FileStamps& stamps);
    void loadQrCodeImageBuffer();
    void loadQrCodeTFMImageBuffer();
    void runMediaDirectoryWatcher();
    // Waits out the pause between scans; returns false when the watcher is to stop.
    bool waitForNextScan();

    ImageBuffer m_logo;
    std::string m_videoFilePath;
    std::string m_generativeShaderPath;
    std::string m_effectShaderPath;
    DirectoryCache m_directoryCache;
    PreviewCache m_previewCache;
    ShaderCheck m_shaderCheck;
    MediaCheck m_mediaCheck;
    ImageBuffer m_qrCodeImageBuffer;
    ImageBuffer m_qrCodeTFMImageBuffer;
    const std::chrono::milliseconds m_previewTimeLimit;
    std::thread m_thread;
    // Files the check refused or the tool could not read, and files told to be slow to check, as
    // they were then; used by the scan's threads, under the lock.
    std::mutex m_scanMutex;
    std::map<std::string, FileStamps> m_unreadableVideos;
    std::map<std::string, FileStamps> m_slowVideos;
    // Why the last sheet had no record, or the tool's log could not be opened; none when it had.
    std::error_code m_unrecordedReason;
    std::error_code m_toolLogFailure;
    // What interrupted runs left under the library's temporary names; the scan's thread only.
    Leftovers m_leftovers;
    std::atomic<bool> m_isWatcherRunning{false};
    std::stop_source m_scanStop;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseChanged;
};
