/*
 * Decides whether a media file opens by running a separate checker program on its descriptor under
 * memory and CPU limits, and maps the checker's exit to a verdict. Verdicts are cached by file
 * stamps, and the cache is written to a verdict file tagged with a maker string built from the
 * checker's identity, its limits and the FFmpeg versions. Callers asking about the same file join
 * the one check under way. A first use is never held up by scans: a scan waits while any first use
 * runs, and its check runs niced. When a first use claims a niced check, that check is restarted
 * at normal priority. Slow files are skipped by scans a growing number of times.
 */
#include "MediaCheck.h"

#include "ProgramBeside.h"
#include "platform/Process.h"
#include "platform/RegularFile.h"
#include "platform/WholeFile.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

namespace {

// Prefix of an Opens line that carries a memory figure; "memory 52428800" gives memory 52428800.
const char* const MEMORY_LINE = "memory ";

// The checker's line, without its end.
std::string lineOf(const std::string& output)
{
    // With no newline, find returns npos and the whole output is taken.
    return output.substr(0, output.find('\n'));
}

MediaCheckAnswer unchecked(std::string reason)
{
    return {MediaVerdict::Unchecked, std::move(reason)};
}

MediaCheckAnswer refused(std::string reason, std::string playerError = "File not found/opened.")
{
    return {MediaVerdict::Refused, std::move(reason), std::move(playerError)};
}

MediaCheckAnswer opens(const std::string& line)
{
    MediaCheckAnswer answer;
    answer.verdict = MediaVerdict::Opens;
    // rfind at position 0 tests for the prefix. strtoull reads the decimal number after it and
    // gives 0 when there are no digits.
    if (line.rfind(MEMORY_LINE, 0) == 0)
        answer.memory = std::strtoull(line.c_str() + std::char_traits<char>::length(MEMORY_LINE), nullptr, 10);
    return answer;
}

MediaCheckAnswer slow(std::string reason)
{
    MediaCheckAnswer answer = unchecked(std::move(reason));
    answer.slow = true;
    return answer;
}

// The signals a reader's own fault ends it with.
bool isCrashSignal(int signal)
{
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT ||
           signal == SIGTRAP || signal == SIGSYS;
}

// The checker as installed (its file's identity and stamps: a new build is another checker), its
// limits, and the FFmpeg libraries this process and so the checker load; empty when the checker
// cannot be told.
std::string makerOf(const std::string& program, const MediaCheckLimits& limits)
{
    // When the checker cannot be opened as a regular file the maker is empty, and then nothing is
    // read from or written to the verdict file.
    const platform::UniqueFd file = platform::openRegularFile(program);
    const std::optional<FileStamps> stamps = file.valid() ? FileStamps::of(file.get()) : std::nullopt;
    if (!stamps)
        return {};
    return "checker " + std::to_string(stamps->device) + " " + std::to_string(stamps->inode) + " " +
           std::to_string(stamps->size) + " " + std::to_string(stamps->modifiedNs) + " " +
           std::to_string(stamps->changedNs) + " memory " + std::to_string(limits.memory) + " cpu " +
           std::to_string(limits.cpu.count()) + " avformat " + std::to_string(avformat_version()) + " avcodec " +
           std::to_string(avcodec_version());
}

MediaVerdicts keptVerdicts(const std::string& verdictFile, const std::string& maker)
{
    if (verdictFile.empty() || maker.empty())
        return {};
    const platform::WholeFileRead read = platform::readWholeFile(verdictFile, MediaVerdicts::MAX_TEXT);
    // A missing or unreadable verdict file is read as empty text.
    return MediaVerdicts::read(read.content.value_or(std::string()), maker);
}

} // namespace

std::string MediaCheck::programBesideThisOne()
{
    return ::programBesideThisOne(PROGRAM_NAME);
}

// m_maker is computed from m_program and m_limits, and m_verdicts from m_verdictFile and m_maker.
// This is correct only if those members are declared in that order, since members are initialized
// in declaration order.
MediaCheck::MediaCheck(std::string program, Limits limits, std::string verdictFile)
    : m_program(std::move(program)), m_limits(limits), m_verdictFile(std::move(verdictFile)),
      m_maker(makerOf(m_program, m_limits)), m_verdicts(keptVerdicts(m_verdictFile, m_maker))
{
}

MediaCheck::~MediaCheck()
{
    // Requesting the stop fires the byOwner callback in every checkAt, which ends their runs and
    // waits. The destructor then waits until m_running is zero, so no caller still uses this
    // object when the verdicts are kept.
    m_stop.request_stop();
    {
        std::unique_lock lock(m_mutex);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_running == 0; });
    }
    keepVerdicts();
}

MediaCheck::Answer MediaCheck::check(int fd, std::stop_token stop)
{
    return checkAt(fd, std::move(stop), Place::First);
}

MediaCheck::Answer MediaCheck::checkForScan(int fd, std::stop_token stop)
{
    return checkAt(fd, std::move(stop), Place::Scan);
}

std::optional<MediaCheck::Answer> MediaCheck::known(int fd)
{
    // Consults only the cache and never runs the checker; the result is nullopt for a file that is
    // not regular or has no verdict.
    const std::optional<FileStamps> stamps = FileStamps::of(fd);
    if (!stamps)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    return m_verdicts.ask(*stamps);
}

size_t MediaCheck::joinedCallers()
{
    std::lock_guard lock(m_mutex);
    return m_joined;
}

MediaCheck::Answer MediaCheck::checkAt(int fd, std::stop_token stop, Place place)
{
    const std::optional<FileStamps> stamps = FileStamps::of(fd);
    if (!stamps)
        return unchecked("it is no regular file");
    // Ended by whichever asks first: the caller, or this object's end.
    std::stop_source ending;
    // A stop_callback on a token that is already stopped runs at once, so a caller that has
    // already stopped ends this check immediately.
    const std::stop_callback byCaller(stop, [&ending] { ending.request_stop(); });
    const std::stop_callback byOwner(m_stop.get_token(), [&ending] { ending.request_stop(); });

    std::unique_lock lock(m_mutex);
    // m_running is what the destructor waits on, and m_firstUses is what keeps scans waiting.
    ++m_running;
    if (place == Place::First)
        ++m_firstUses;
    std::optional<Answer> answer = awaitTurn(lock, *stamps, ending.get_token(), place);
    if (!answer) {
        // Shared ownership keeps the UnderWay alive for joiners after settle erases it from
        // m_underWay.
        const auto underWay = std::make_shared<UnderWay>();
        m_underWay[*stamps] = underWay;
        // runClaimable unlocks while the checker runs and holds the lock again when it returns, so
        // settle runs under the lock.
        answer = runClaimable(fd, *stamps, ending.get_token(), place, *underWay, lock);
        settle(*stamps, *underWay, *answer, place);
    }
    if (place == Place::First)
        --m_firstUses;
    --m_running;
    // Wakes joiners waiting for an answer, scans waiting for m_firstUses to reach zero, and the
    // destructor.
    m_changed.notify_all();
    return *answer;
}

std::optional<MediaCheck::Answer> MediaCheck::awaitTurn(std::unique_lock<std::mutex>& lock, const FileStamps& stamps,
                                                        const std::stop_token& stop, Place place)
{
    for (;;) {
        // Each pass starts from the cache, because a verdict may have been recorded while this
        // caller waited.
        if (std::optional<Answer> known = m_verdicts.ask(stamps))
            return known;
        if (place == Place::Scan) {
            if (std::optional<Answer> skipped = skippedAsk(stamps))
                return skipped;
        }
        // A check of the same file under way gives its answer to every caller: no second check
        // of it starts beside it, or after it for want of a verdict it could not have.
        if (const auto found = m_underWay.find(stamps); found != m_underWay.end()) {
            const std::shared_ptr<UnderWay> joined = found->second;
            // Only a first use claims the check it joins, which restarts a niced scan check at
            // normal priority.
            if (place == Place::First)
                claim(*joined);
            ++m_joined;
            // The wait returns false when the stop comes before the answer does.
            const bool answered = m_changed.wait(lock, stop, [&] { return joined->answer.has_value(); });
            --m_joined;
            if (!answered)
                return unchecked("the check was stopped");
            // An Unchecked answer that is not slow says nothing about the file, so the loop runs
            // again; this caller then usually starts its own check. For example, a first use that
            // joined a scan's check which the scan itself stopped goes on to check the file
            // itself.
            if (joined->answer->verdict != Verdict::Unchecked || joined->answer->slow)
                return joined->answer;
            // Stopped by its own caller, or the file changed meanwhile: it said nothing of the file.
            continue;
        }
        // The scan's turn comes when no first use is being checked.
        if (place == Place::First || m_firstUses == 0)
            return std::nullopt;
        // A scan wakes when the first uses are over, when a verdict appears, or when a check of
        // this file starts; in that last case it joins the check on the next pass.
        if (!m_changed.wait(lock, stop, [&] {
                return m_firstUses == 0 || m_verdicts.find(stamps) || m_underWay.count(stamps) != 0;
            }))
            return unchecked("the check was stopped");
    }
}

std::optional<MediaCheck::Answer> MediaCheck::skippedAsk(const FileStamps& stamps)
{
    const auto found = m_slow.find(stamps);
    // asksToSkip drops by one for each scan ask; at zero the scan checks the file again.
    if (found == m_slow.end() || found->second.asksToSkip == 0)
        return std::nullopt;
    --found->second.asksToSkip;
    return found->second.answer;
}

void MediaCheck::claim(UnderWay& underWay)
{
    // claimed makes any restarted attempt run without the background niceness.
    underWay.claimed = true;
    // Below the mixer's priority, the board's other work could starve what the performer waits for.
    if (underWay.niced)
        underWay.attempt.request_stop();
}

MediaCheck::Answer MediaCheck::runClaimable(int fd, const FileStamps& stamps, const std::stop_token& stop, Place place,
                                            UnderWay& underWay, std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        // Each attempt gets a new stop_source, because a claim may have stopped the one before.
        underWay.attempt = std::stop_source();
        underWay.niced = place == Place::Scan && !underWay.claimed;
        // The copy shares the stop state, so the attempt can be stopped while the lock is
        // released.
        std::stop_source attempt = underWay.attempt;
        const int niceness = underWay.niced ? BACKGROUND_NICENESS : 0;
        lock.unlock();
        Answer answer;
        {
            // Scoped to this attempt, so the caller's stop is no longer forwarded to an attempt
            // that has been replaced.
            const std::stop_callback whole(stop, [attempt]() mutable { attempt.request_stop(); });
            answer = run(fd, attempt.get_token(), niceness);
        }
        // What the checker read may be of neither the file as it was nor as it is now.
        if (FileStamps::of(fd) != stamps)
            answer = unchecked("the file changed while it was checked");
        lock.lock();
        // Only a niced attempt stopped by a claim rather than by the caller, and left without a
        // verdict, is run again, now at niceness 0 because claimed is set. A niced run that
        // reached a verdict despite the stop keeps it.
        const bool endedForFirstUse = underWay.niced && attempt.stop_requested() && !stop.stop_requested() &&
                                      answer.verdict == Verdict::Unchecked;
        underWay.niced = false;
        if (!endedForFirstUse)
            return answer;
    }
}

void MediaCheck::settle(const FileStamps& stamps, UnderWay& underWay, const Answer& answer, Place place)
{
    // The entry is erased under the lock, so later askers find the verdict or the slow entry
    // instead of a finished check.
    m_underWay.erase(stamps);
    underWay.answer = answer;
    if (answer.verdict != Verdict::Unchecked) {
        // A first use's file is used again: its verdict is kept before that of the oldest.
        m_verdicts.record(stamps, answer,
                          place == Place::First ? MediaVerdicts::Room::TakesOldest : MediaVerdicts::Room::OnlyIfFree);
        m_slow.erase(stamps);
        ++m_recorded;
        return;
    }
    if (!answer.slow)
        return;
    Slow& slowFile = m_slow[stamps];
    slowFile.answer = answer;
    // checks is capped at 6, and the scan asks to skip are 2^checks − 1, bounded by
    // MAX_SCAN_ASKS_SKIPPED: the first slow result skips 1, the second 3, the third 7, and the
    // sixth or later 63.
    slowFile.checks = std::min(slowFile.checks + 1, 6u);
    slowFile.asksToSkip = std::min((1u << slowFile.checks) - 1, MAX_SCAN_ASKS_SKIPPED);
    // Files gone or changed since leave their entries behind: the oldest go past the bound.
    if (m_slow.size() > MediaVerdicts::MAX_VERDICTS)
        m_slow.erase(m_slow.begin());
}

void MediaCheck::keepVerdictsIfDue()
{
    {
        const std::lock_guard keeping(m_keepMutex);
        // m_keepMutex guards m_keptAt. Inside the interval nothing is written, and keepVerdicts
        // itself writes only when new verdicts have been recorded.
        if (std::chrono::steady_clock::now() - m_keptAt < KEEP_INTERVAL)
            return;
    }
    keepVerdicts();
}

void MediaCheck::scanEnded()
{
    {
        const std::lock_guard lock(m_mutex);
        // The cache's own end-of-scan step runs under the lock, and the verdicts are then kept at
        // once instead of waiting for the interval.
        m_verdicts.scanEnded();
    }
    keepVerdicts();
}

void MediaCheck::keepVerdicts()
{
    // Without a verdict file or a maker to tag it with, nothing is kept.
    if (m_verdictFile.empty() || m_maker.empty())
        return;
    // m_keepMutex is held through the write, so the file and its .tmp companion are never written
    // by two callers at once.
    const std::lock_guard keeping(m_keepMutex);
    MediaVerdicts verdicts;
    {
        // A copy: the text of thousands of verdicts is made without holding up a first use.
        const std::lock_guard lock(m_mutex);
        // m_recorded counts the verdicts recorded. When it equals m_kept, nothing is new. m_kept
        // is set before writing, so after a failed write the next attempt waits for a new verdict.
        if (m_kept == m_recorded)
            return;
        m_kept = m_recorded;
        verdicts = m_verdicts;
    }
    m_keptAt = std::chrono::steady_clock::now();
    const std::string text = verdicts.text(m_maker);
    // Written as the settings are: the board may lose power at any moment.
    const platform::WholeFileWrite write =
        platform::writeWholeFile(m_verdictFile, m_verdictFile + ".tmp", text, platform::Flush::Synced);
    // A failure is printed only the first time for each object.
    if (!write.written && !m_keepFailureTold)
        std::fprintf(stderr, "Could not keep the media verdicts: %s\n", write.failure.c_str());
    m_keepFailureTold = m_keepFailureTold || !write.written;
}

MediaCheck::Answer MediaCheck::run(int fd, std::stop_token stop, int niceness) const
{
    // The command is the program followed by the memory limit, the CPU seconds, this process's id
    // and the niceness. The file is passed as a descriptor, not as a path.
    std::vector<std::string> command = {m_program};
    for (std::string& argument : limitArguments(niceness))
        command.push_back(std::move(argument));
    const platform::ProcessResult result = platform::runProcess(
        command, {}, {.timeout = m_limits.backstop, .stop = std::move(stop), .maxOutput = MAX_OUTPUT}, fd);
    Answer answer = answerOf(result, m_limits);
    answer.peakBytes = result.peakResident;
    return answer;
}

MediaCheck::Answer MediaCheck::answerOf(const platform::ProcessResult& run, const Limits& limits)
{
    // A stop is tested first, then a failed start; only after both does the exit status mean
    // anything.
    if (run.stopped)
        return unchecked("the check was stopped");
    if (!run.started)
        return unchecked("the checker could not be started");
    const std::string line = lineOf(run.output);
    switch (run.exitStatus) {
    case EXIT_OPENS:
        return opens(line);
    case EXIT_REFUSED:
        return refused(line);
    case EXIT_NO_VALID_STREAM: {
        // readable marks a file that could be read but holds no valid stream, which gives the
        // player a different message.
        Answer answer = refused(line, "No valid HEVC file.");
        answer.readable = true;
        return answer;
    }
    case EXIT_CANNOT_CHECK:
    case EXIT_USAGE:
        return unchecked("the checker could not check it");
    case EXIT_MEMORY:
        // The shift turns bytes into MiB: a limit of 268435456 bytes reads "more than 256 MB".
        return refused("needs more than " + std::to_string(limits.memory >> 20) + " MB to open");
    case EXIT_CPU:
        // A CPU exit breaks out to the refusal for taking too long.
        break;
    default:
        // Other exits are tried in order. A backstop timeout below the CPU limit is slow, for
        // example a run waiting on reads. A signal from outside is unchecked, and any other end
        // below the CPU limit is a crash. With a 5 s limit and 5 s of CPU used, a SIGKILL fails
        // all three tests and falls to "takes more than 5 s".
        if (run.cpuTime < limits.cpu && run.timedOut)
            return slow("the check had no verdict after " + std::to_string(limits.backstop.count()) + " ms");
        if (endedFromOutside(run, limits))
            return unchecked("the checker was ended from outside (signal " + std::to_string(run.signal) + ")");
        if (run.cpuTime < limits.cpu)
            return refused("crashes the reader");
    }
    return refused("takes more than " + std::to_string(limits.cpu.count()) + " s to open");
}

bool MediaCheck::endedFromOutside(const platform::ProcessResult& run, const Limits& limits)
{
    // The kernel's SIGKILL at the hard limit of processor time comes once that time is used.
    return run.signal != 0 && !isCrashSignal(run.signal) && !run.timedOut && !run.stopped && !run.tooMuchOutput &&
           run.cpuTime < limits.cpu;
}

std::vector<std::string> MediaCheck::limitArguments(int niceness) const
{
    // The order must match what the checker reads: memory, CPU seconds, this process's id,
    // niceness.
    return {std::to_string(m_limits.memory), std::to_string(m_limits.cpu.count()), std::to_string(getpid()),
            std::to_string(niceness)};
}

std::vector<std::string> MediaCheck::limitedCommand(const std::vector<std::string>& argv) const
{
    // Builds the same limit prefix at background niceness, then puts argv after "--".
    std::vector<std::string> command = {m_program};
    for (std::string& argument : limitArguments(BACKGROUND_NICENESS))
        command.push_back(std::move(argument));
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}
