#pragma once

#include "MediaVerdicts.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {
struct ProcessResult;
}

struct MediaCheckLimits {
    // The data (heap, mappings, thread stacks) the check may map: what opening the file and
    // decoding its first picture may cost, FFmpeg's index of every packet included. A recording of
    // 2 h 40 min at 60 pictures a second with six tracks of AAC needs 160 MB, the checker's own 34
    // MB among them; a player holds what the checker held, less that. Eight players at the limit
    // and a sheet command under it take 2.3 GB at the very worst.
    size_t memory = size_t{256} << 20;
    // Processor time the check may use, its start included. An hour at 60 pictures a second in a
    // fragment a picture takes 1.7 s of a desktop core to open, several times that on the board:
    // far below the limit, so that only the file's cost, never the board's load, reaches it.
    std::chrono::seconds cpu{20};
    // A check still running after this much wall-clock time (on a board too busy to give it its
    // processor time) is ended without a verdict, and made again at the next use or scan.
    std::chrono::milliseconds backstop{60000};
};

// Vets video files before this process opens them: a file of a few kilobytes can make FFmpeg's
// demuxer build an index of gigabytes, spin for a minute or crash. The checker program opens the
// file first in a process of its own, exactly as the player opens it (VideoFile), reads its
// stream information and decodes its first picture, under limits of data and processor time;
// a file that ends it, or takes more than it may, is refused. A check that says nothing about the
// file (cut short by the wall clock, stopped, killed from outside, no checker) leaves no verdict.
// Verdicts are kept by the file's identity and stamps, so a file is checked again only when it is
// replaced or changed; given a file to keep them in, across runs too, for as long as the checker
// and its limits are the same. One check of a file runs at a time, and every caller asking for it
// meanwhile has its answer. Thread-safe.
class MediaCheck {
public:
    static constexpr const char* PROGRAM_NAME = "tarsel-media-check";
    // The checker's exit statuses. Any other status, or a signal a crash gives, before the checker
    // has used its processor time means that the reader crashed.
    static constexpr int EXIT_OPENS = 10;
    static constexpr int EXIT_REFUSED = 11;         // FFmpeg refuses it; why is on standard output
    static constexpr int EXIT_NO_VALID_STREAM = 12; // read, but no stream the player shows
    static constexpr int EXIT_CANNOT_CHECK = 13;
    static constexpr int EXIT_MEMORY = 14;
    static constexpr int EXIT_USAGE = 15;
    static constexpr int EXIT_CPU = 16;
    static constexpr size_t MAX_CPU_SECONDS = 3600;
    // What the checker may print: a line.
    static constexpr size_t MAX_OUTPUT = 4096;
    // The stack each thread of a program run under the limits gets (its soft stack limit), which
    // the data limit counts whole.
    static constexpr size_t PROGRAM_STACK = size_t{2} << 20;
    // How far below the mixer's priority the scan's checks and the sheet command run, beside the
    // mixer's own work, which must keep its frames. A first use's check, which the performer
    // waits for, runs at the mixer's own: the board's background work must not starve it.
    static constexpr int BACKGROUND_NICENESS = 10;
    // What the checker offers the kernel's out-of-memory killer (its oom_score_adj, the most there
    // is): a board short of memory loses a check, never the show.
    static constexpr int OOM_SCORE_ADJ = 1000;
    // The mixer's verdicts, beside its settings in the working directory.
    static constexpr const char* VERDICT_FILE = "tarsel-media-verdicts";
    // A file whose check had no verdict in time is checked again by the scan only after this many
    // of its asks have passed, doubled at each such check up to the most: a slow medium costs a
    // check's full time only now and then. A first use checks it whenever it comes.
    static constexpr unsigned MAX_SCAN_ASKS_SKIPPED = 63;
    // Within a scan, the verdicts are written at most this often: a first scan of a large library
    // writes them a few times rather than at each of its thousands of verdicts, and a kill loses
    // only what this much of it found.
    static constexpr std::chrono::seconds KEEP_INTERVAL{10};

    // The checker installed beside the running program.
    static std::string programBesideThisOne();

    using Limits = MediaCheckLimits;
    using Verdict = MediaVerdict;
    using Answer = MediaCheckAnswer;

    // With a verdict file, the verdicts it holds for this checker and these limits are taken, and
    // the new ones are written to it whole when its owner keeps them, and at the end.
    explicit MediaCheck(std::string program = programBesideThisOne(), Limits limits = {},
                        std::string verdictFile = {});
    MediaCheck(const MediaCheck&) = delete;
    MediaCheck& operator=(const MediaCheck&) = delete;
    // Ends the checks under way, waits until their callers have them, and keeps the verdicts.
    ~MediaCheck();

    // Blocks the calling thread (never the main loop's): the verdict kept for the current stamps
    // of the regular file fd is open on; else a check of it runs now, on this thread, ahead of the
    // scan's. A scan's check of the file under way is joined, and made again at this priority if
    // it ran below it. A stop requested ends the wait with Unchecked.
    Answer check(int fd, std::stop_token stop);
    // The same for the scan's threads: they wait while a first use is being checked, and a file
    // whose check had no verdict in time is not checked again at every ask (then Unchecked, slow).
    Answer checkForScan(int fd, std::stop_token stop);
    // Never waits: the verdict kept for the file's current stamps, if any.
    std::optional<Answer> known(int fd);
    // How many callers wait now for the answer of a check another caller runs.
    size_t joinedCallers();

    // Writes the verdicts made since the last write to the verdict file, whole (a temporary file,
    // synced, renamed over it), outside the lock the checks take. The scan's thread writes them,
    // never a first use's, which would wait for the medium.
    void keepVerdicts();
    // The same, unless they were written less than KEEP_INTERVAL ago.
    void keepVerdictsIfDue();
    // A scan has asked for every file of the library: past the bound, verdicts of the files it did
    // not ask for are forgotten first. The verdicts are then kept.
    void scanEnded();

    // An argument vector that runs argv under the check's limits (data, processor time,
    // parent-death signal, the background's priority): the sheet command runs as
    // runProcess(limitedCommand(...)).
    std::vector<std::string> limitedCommand(const std::vector<std::string>& argv) const;

    const Limits& limits() const { return m_limits; }

    // What a checker run says of the file; Unchecked when it says nothing.
    static Answer answerOf(const platform::ProcessResult& run, const Limits& limits);
    // Whether a program run under the limits was ended by a signal the file cannot have caused:
    // neither a crash's nor the limits', nor that of the call's own limits.
    static bool endedFromOutside(const platform::ProcessResult& run, const Limits& limits);

private:
    enum class Place { First, Scan };
    // A check under way; its answer, once there, is every waiting caller's.
    struct UnderWay {
        std::optional<Answer> answer;
        // Of the checker's run under way; ended to make it again at a first use's priority.
        std::stop_source attempt;
        // The run under way is below the mixer's priority.
        bool niced = false;
        // A first use waits for it: its runs are at the mixer's priority.
        bool claimed = false;
    };
    // A file whose check had no verdict in time.
    struct Slow {
        Answer answer;
        unsigned checks = 0;
        unsigned asksToSkip = 0;
    };

    Answer checkAt(int fd, std::stop_token stop, Place place);
    // Under the lock: waits until this caller may run the check, or returns what settles it.
    std::optional<Answer> awaitTurn(std::unique_lock<std::mutex>& lock, const FileStamps& stamps,
                                    const std::stop_token& stop, Place place);
    // Under the lock: what a scan's ask has instead of a check, while a slow file's turn is skipped.
    std::optional<Answer> skippedAsk(const FileStamps& stamps);
    // Under the lock: a first use joins the check under way, which is made again at its priority
    // if it runs below it.
    static void claim(UnderWay& underWay);
    // The checker's runs for the check under way, called and left with the lock held: one, or
    // another at the mixer's priority when a first use claimed it while it ran below.
    Answer runClaimable(int fd, const FileStamps& stamps, const std::stop_token& stop, Place place,
                        UnderWay& underWay, std::unique_lock<std::mutex>& lock);
    // Under the lock: the answer of the check made now becomes the file's.
    void settle(const FileStamps& stamps, UnderWay& underWay, const Answer& answer, Place place);
    Answer run(int fd, std::stop_token stop, int niceness) const;
    std::vector<std::string> limitArguments(int niceness) const;

    const std::string m_program;
    const Limits m_limits;
    const std::string m_verdictFile;
    // What the verdicts are of: the checker, its limits, and the FFmpeg it reads with.
    const std::string m_maker;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    MediaVerdicts m_verdicts;
    std::map<FileStamps, std::shared_ptr<UnderWay>> m_underWay;
    std::map<FileStamps, Slow> m_slow;
    uint64_t m_recorded = 0;
    // Held while the verdict file is written, so that writes follow in the order of the verdicts.
    std::mutex m_keepMutex;
    uint64_t m_kept = 0;
    std::chrono::steady_clock::time_point m_keptAt = std::chrono::steady_clock::now();
    bool m_keepFailureTold = false;
    std::stop_source m_stop;
    size_t m_firstUses = 0;
    size_t m_running = 0;
    size_t m_joined = 0;
};
