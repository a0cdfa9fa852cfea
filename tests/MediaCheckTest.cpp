// ctest-labels: threads
#include "MediaCheck.h"

#include "platform/Process.h"
#include "platform/UniqueFd.h"
#include "support/BusyThreads.h"
#include "support/CheckResidence.h"
#include "support/ProcessProbe.h"
#include "support/TempDir.h"
#include "support/TestClips.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

// The clips the checks open, made once for the binary.
class Recordings {
public:
    // The function-local static is built at the first call, so the TempDir and every clip made in
    // it last until the binary exits and are shared by all tests.
    static Recordings& shared()
    {
        static Recordings recordings;
        return recordings;
    }

    // Five pictures of 64 x 64, B-frames and all.
    std::filesystem::path clip() { return made("clip.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x64:r=25:d=0.2", "-c:v",
                                                           "libx265", "-x265-params", "log-level=error", "-pix_fmt",
                                                           "yuv420p"}); }
    // Made the same way as clip() but with libx264, so it gives a readable file that the player
    // still refuses.
    std::filesystem::path h264() { return made("h264.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x64:r=25:d=0.2", "-c:v",
                                                           "libx264", "-pix_fmt", "yuv420p"}); }
    // Two hours at 60 pictures a second in a fragment a picture, as a camera that records in
    // fragments writes them: FFmpeg reads every fragment's header at the open, which makes its
    // index and takes its time.
    std::filesystem::path fragmented()
    {
        // Ten seconds at 60 fps is 600 pictures.
        const std::filesystem::path ten = made("ten-seconds.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x64:r=60:d=10",
                                                                   "-c:v", "libx265", "-x265-params", "log-level=error",
                                                                   "-pix_fmt", "yuv420p"});
        // -stream_loop 719 plays the input 720 times, 720 × 10 s = 7200 s, copied without
        // re-encoding. frag_every_frame puts each of the 720 × 600 = 432 000 pictures in a
        // fragment of its own.
        return made("two-hours.mp4",
                    {"-stream_loop", "719", "-i", ten.string(), "-c", "copy", "-movflags", "frag_every_frame"});
    }

private:
    // A clip is made only when its file is missing, so later calls return the same path without
    // running FFmpeg again. A failed make is an EXPECT and not an ASSERT, so the path is still
    // returned and the test that uses it fails at its own checks.
    std::filesystem::path made(const std::string& name, const std::vector<std::string>& arguments)
    {
        const std::filesystem::path path = m_dir / name;
        if (!std::filesystem::exists(path)) {
            EXPECT_TRUE(makeClip(path, arguments)) << name;
        }
        return path;
    }

    TempDir m_dir;
};

platform::UniqueFd openedFile(const std::filesystem::path& path)
{
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

MediaCheck::Answer checkOf(MediaCheck& check, const std::filesystem::path& path)
{
    const platform::UniqueFd file = openedFile(path);
    // The empty stop token means nothing can stop this check early.
    return check.check(file.get(), {});
}

// A stand-in for the checker: a shell script with the body.
std::string standIn(const TempDir& dir, const std::string& name, const std::string& body)
{
    const std::filesystem::path path = dir / name;
    // The shebang makes the file run under /bin/sh, and owner_all gives it the execute bit that
    // running it as the checker needs.
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// The real checker, behind a stand-in that writes a line to runs for each check it runs.
std::string countingChecker(const TempDir& dir, const std::filesystem::path& runs)
{
    // Appends "run" to the runs file, then exec replaces the shell with the real checker and
    // passes the same arguments. So each run adds exactly one line and the verdict is the real
    // checker's.
    return standIn(dir, "counting-check",
                   "echo run >> '" + runs.string() + "'\nexec '" + MediaCheck::programBesideThisOne() + "' \"$@\"");
}

size_t countLines(const std::filesystem::path& path)
{
    std::ifstream file(path);
    size_t lines = 0;
    // A runs file that was never written fails to open and counts as 0 lines.
    for (std::string line; std::getline(file, line);)
        ++lines;
    return lines;
}

// The first number on the line of /proc/<pid>/limits that begins with the name.
std::string firstNumberOf(const std::string& limits, const std::string& name)
{
    // Matches the first occurrence of the name anywhere in the text.
    const size_t line = limits.find(name);
    if (line == std::string::npos)
        return {};
    // Skips past the name to the first digit. From "Max data size   67108864   67108864   bytes"
    // it takes the first field, the soft limit "67108864", which ends at the next space.
    const size_t begin = limits.find_first_of("0123456789", line + name.size());
    const size_t end = limits.find(' ', begin);
    return begin == std::string::npos ? std::string() : limits.substr(begin, end - begin);
}

} // namespace

TEST(MediaCheck, FFmpegsOwnOpenJudgesTheFileInTheChild)
{
    TempDir dir;
    const std::filesystem::path notes = dir / "notes.mp4";
    // The .mp4 name does not matter: the verdict goes by the bytes.
    writeFile(notes, "not a video, whatever its name");
    MediaCheck check;
    struct Case {
        const char* name;
        std::filesystem::path path;
        MediaCheck::Verdict verdict;
        std::string reason;
        std::string playerError;
    };
    const Case cases[] = {
        {"an HEVC clip", Recordings::shared().clip(), MediaCheck::Verdict::Opens, "", "File not found/opened."},
        {"no video at all", notes, MediaCheck::Verdict::Refused,
         "FFmpeg does not open it (Invalid data found when processing input)", "File not found/opened."},
        {"an H.264 clip", Recordings::shared().h264(), MediaCheck::Verdict::Refused,
         "its video is h264; the player shows HEVC", "No valid HEVC file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaCheck::Answer answer = checkOf(check, c.path);
        EXPECT_EQ(answer.verdict, c.verdict);
        EXPECT_EQ(answer.reason, c.reason);
        EXPECT_EQ(answer.playerError, c.playerError);
        EXPECT_GT(answer.peakBytes, 0u);
    }
    const platform::UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A descriptor that is not a regular file gets no verdict at all, rather than a refusal.
    EXPECT_EQ(check.check(directory.get(), {}).verdict, MediaCheck::Verdict::Unchecked);
}

TEST(MediaCheck, AVerdictHoldsForTheFileAsItWasCheckedOnly)
{
    TempDir dir;
    const std::filesystem::path runs = dir / "runs";
    const std::string counting = countingChecker(dir, runs);
    const std::filesystem::path clip = dir / "clip.mp4";
    std::filesystem::copy_file(Recordings::shared().clip(), clip);
    MediaCheck check(counting);

    EXPECT_EQ(checkOf(check, clip).verdict, MediaCheck::Verdict::Opens);
    // The file is unchanged, so this answer comes from what the check already knows, and the
    // counting script logs no second run.
    EXPECT_EQ(checkOf(check, clip).verdict, MediaCheck::Verdict::Opens);
    EXPECT_EQ(countLines(runs), 1u) << "the second ask ran a check";
    const platform::UniqueFd same = openedFile(clip);
    ASSERT_TRUE(check.known(same.get()).has_value());
    EXPECT_EQ(check.known(same.get())->verdict, MediaCheck::Verdict::Opens);

    // Touched: the same bytes, other stamps.
    const timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), times, 0), 0);
    // Changed stamps alone are enough for the kept verdict to stop applying.
    EXPECT_FALSE(check.known(same.get()).has_value());
    EXPECT_EQ(checkOf(check, clip).verdict, MediaCheck::Verdict::Opens);
    EXPECT_EQ(countLines(runs), 2u);

    // Replaced under its name by a file that is no video.
    const std::filesystem::path other = dir / "other";
    writeFile(other, "not a video");
    // The rename puts a different file under the same name, so the next ask runs a third check and
    // refuses it.
    std::filesystem::rename(other, clip);
    EXPECT_EQ(checkOf(check, clip).verdict, MediaCheck::Verdict::Refused);
    EXPECT_EQ(countLines(runs), 3u);

    // Written while it is checked, as while it is still being copied in.
    std::filesystem::copy_file(Recordings::shared().clip(), clip, std::filesystem::copy_options::overwrite_existing);
    // The checker gets the file as its standard input. This script opens that input for appending
    // on descriptor 3 and writes "more", so the file grows while the real checker reads it.
    MediaCheck touching(standIn(dir, "touching-check", "exec 3>> /proc/self/fd/0; echo more >&3\nexec '" +
                                                           MediaCheck::programBesideThisOne() + "' \"$@\""));
    const MediaCheck::Answer changed = checkOf(touching, clip);
    EXPECT_EQ(changed.verdict, MediaCheck::Verdict::Unchecked);
    EXPECT_EQ(changed.reason, "the file changed while it was checked");
    const platform::UniqueFd written = openedFile(clip);
    // No verdict is kept for a file that changed during its check.
    EXPECT_FALSE(touching.known(written.get()).has_value());
}

TEST(MediaCheck, AChildOverItsMemoryOrItsProcessorTimeRefusesTheFile)
{
    const std::filesystem::path clip = Recordings::shared().clip();
    const std::filesystem::path recording = Recordings::shared().fragmented();
    // Processor time and memory decide here; a busy machine's wall clock must not cut a check, nor
    // the checker's sanitizer (in a sanitizer's build) take it to the processor time's limit.
    MediaCheck roomy(MediaCheck::programBesideThisOne(), judgedCheckLimits());
    const MediaCheck::Answer small = checkOf(roomy, clip);
    const MediaCheck::Answer large = checkOf(roomy, recording);
    ASSERT_EQ(small.verdict, MediaCheck::Verdict::Opens);
    ASSERT_EQ(large.verdict, MediaCheck::Verdict::Opens);
    // The recording's index takes tens of megabytes more than a clip's.
    ASSERT_GT(large.memory, small.memory + (size_t{40} << 20));

    MediaCheckLimits tight = judgedCheckLimits();
    // The clip's own peak plus 24 MiB lets the clip fit, while the recording, which needs more
    // than 40 MiB beyond that, does not.
    tight.memory = small.memory + (size_t{24} << 20);
    MediaCheck lean(MediaCheck::programBesideThisOne(), tight);
    EXPECT_EQ(checkOf(lean, clip).verdict, MediaCheck::Verdict::Opens);
    const MediaCheck::Answer overMemory = checkOf(lean, recording);
    EXPECT_EQ(overMemory.verdict, MediaCheck::Verdict::Refused);
    // The limit is reported in whole MiB, because >> 20 drops any remainder below one MiB.
    EXPECT_EQ(overMemory.reason, "needs more than " + std::to_string(tight.memory >> 20) + " MB to open");

    // Only the backstop is named and the remaining fields keep their defaults. A one-second
    // processor limit then lets the small clip open and stops the two-hour recording.
    MediaCheckLimits quick{.backstop = HANG_BACKSTOP};
    quick.cpu = std::chrono::seconds(1);
    MediaCheck hasty(MediaCheck::programBesideThisOne(), quick);
    EXPECT_EQ(checkOf(hasty, clip).verdict, MediaCheck::Verdict::Opens);
    const MediaCheck::Answer overCpu = checkOf(hasty, recording);
    EXPECT_EQ(overCpu.verdict, MediaCheck::Verdict::Refused);
    EXPECT_EQ(overCpu.reason, "takes more than 1 s to open");
}

TEST(MediaCheck, AReaderThatCrashesRefusesTheFileAndNoCheckerSaysNothing)
{
    TempDir dir;
    const std::filesystem::path clip = Recordings::shared().clip();
    struct Case {
        const char* name;
        std::string program;
        MediaCheck::Verdict verdict;
        std::string reason;
    };
    const Case cases[] = {
        {"a crash", standIn(dir, "crashing-check", "kill -SEGV $$"), MediaCheck::Verdict::Refused,
         "crashes the reader"},
        {"an abort", standIn(dir, "aborting-check", "kill -ABRT $$"), MediaCheck::Verdict::Refused,
         "crashes the reader"},
        {"no checker", (dir / "missing").string(), MediaCheck::Verdict::Unchecked,
         "the checker could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaCheck check(c.program);
        const MediaCheck::Answer answer = checkOf(check, clip);
        EXPECT_EQ(answer.verdict, c.verdict);
        EXPECT_EQ(answer.reason, c.reason);
        const platform::UniqueFd file = openedFile(clip);
        // Crashes are kept as verdicts, but a checker that could not start leaves nothing known.
        EXPECT_EQ(check.known(file.get()).has_value(), c.verdict != MediaCheck::Verdict::Unchecked);
    }
}

TEST(MediaCheck, AStopOrTheCheckEndingEndsTheWaitAndItsChild)
{
    TempDir dir;
    const std::filesystem::path pids = dir / "pids";
    // exec keeps the process ID, so the logged PID is that of the sleeping child, and the test can
    // watch it end.
    const std::string hanging = standIn(dir, "hanging-check", "echo $$ >> '" + pids.string() + "'\nexec sleep 300");
    const platform::UniqueFd file = openedFile(Recordings::shared().clip());
    auto check = std::make_unique<MediaCheck>(hanging);

    MediaCheck::Answer stopped;
    // std::jthread hands its own stop token to the lambda, so request_stop reaches check.
    std::jthread byCaller([&](std::stop_token stop) { stopped = check->check(file.get(), stop); });
    ASSERT_TRUE(waitUntil([&] { return readPids(pids).size() == 1; }));
    byCaller.request_stop();
    byCaller.join();
    EXPECT_EQ(stopped.verdict, MediaCheck::Verdict::Unchecked);
    EXPECT_TRUE(waitUntilEnded(readPids(pids)[0]));
    EXPECT_FALSE(check->known(file.get()).has_value());

    MediaCheck::Answer ended;
    // A raw pointer is captured so the thread can keep calling after the unique_ptr is reset.
    MediaCheck* ending = check.get();
    // Stopped, too, should the test end before the check does.
    std::jthread byScan([&, ending](std::stop_token stop) { ended = ending->checkForScan(file.get(), stop); });
    ASSERT_TRUE(waitUntil([&] { return readPids(pids).size() == 2; }));
    // Destroying the MediaCheck while checkForScan still runs on another thread must end that call
    // with Unchecked and must end its child.
    check.reset();
    byScan.join();
    EXPECT_EQ(ended.verdict, MediaCheck::Verdict::Unchecked);
    EXPECT_TRUE(waitUntilEnded(readPids(pids)[1]));
}

TEST(MediaCheck, AFirstUseIsNotHeldBehindTheScansCheck)
{
    TempDir dir;
    const std::filesystem::path pids = dir / "pids";
    // The scan's file hangs its checker; every other file is checked for real.
    const std::filesystem::path hangs = dir / "hangs.mp4";
    writeFile(hangs, "held");
    const std::string program =
        standIn(dir, "held-check", "if [ \"$(head -c 4 /proc/self/fd/0)\" = held ]; then echo $$ >> '" + pids.string() +
                                       "'; exec sleep 300; fi\nexec '" + MediaCheck::programBesideThisOne() +
                                       "' \"$@\"");
    MediaCheck check(program);
    const platform::UniqueFd scanned = openedFile(hangs);
    // The scan is left hanging. At the test's end, scan is destroyed before check, and its
    // destructor requests stop and then joins.
    std::jthread scan([&](std::stop_token stop) { check.checkForScan(scanned.get(), stop); });
    ASSERT_TRUE(waitUntil([&] { return readPids(pids).size() == 1; }));
    // A check of another file completes while the scan's check of hangs.mp4 is still held.
    EXPECT_EQ(checkOf(check, Recordings::shared().clip()).verdict, MediaCheck::Verdict::Opens);
}

TEST(MediaCheck, ALimitedCommandRunsUnderTheLimits)
{
    MediaCheckLimits limits;
    limits.memory = size_t{64} << 20;
    limits.cpu = std::chrono::seconds(7);
    const MediaCheck check(MediaCheck::programBesideThisOne(), limits);
    const platform::ProcessResult run = platform::runProcess(check.limitedCommand({"cat", "/proc/self/limits"}));
    ASSERT_EQ(run.exitStatus, 0);
    // Soft limits: the first number of each line.
    EXPECT_EQ(firstNumberOf(run.output, "Max data size"), "67108864") << run.output;
    EXPECT_EQ(firstNumberOf(run.output, "Max cpu time"), "7") << run.output;
    EXPECT_EQ(firstNumberOf(run.output, "Max core file size"), "0") << run.output;
    // The stack of each thread it starts, which the data limit counts.
    EXPECT_EQ(firstNumberOf(run.output, "Max stack size"), "2097152") << run.output;
    // Below the mixer's priority.
    const int niceness = std::min(19, ::getpriority(PRIO_PROCESS, 0) + MediaCheck::BACKGROUND_NICENESS);
    // nice with no arguments prints the niceness it runs at.
    EXPECT_EQ(platform::runProcess(check.limitedCommand({"nice"})).output, std::to_string(niceness) + "\n");
    // Offered to the out-of-memory killer before the mixer.
    const platform::ProcessResult score =
        platform::runProcess(check.limitedCommand({"cat", "/proc/self/oom_score_adj"}));
    EXPECT_EQ(score.output, std::to_string(MediaCheck::OOM_SCORE_ADJ) + "\n");
    // No shell reads the arguments.
    const platform::ProcessResult literal = platform::runProcess(check.limitedCommand({"echo", "$HOME;", "`id`"}));
    // The $HOME, ; and backquotes come back unchanged, so no shell expanded them.
    EXPECT_EQ(literal.output, "$HOME; `id`\n");
}

// A restart: the verdicts of the run before hold for the files as they were, as long as the
// checker and its limits are the same.
TEST(MediaCheck, VerdictsAreKeptAcrossRunsForTheSameCheckerAndItsLimits)
{
    TempDir dir;
    const std::filesystem::path runs = dir / "runs";
    const std::string counting = countingChecker(dir, runs);
    const std::filesystem::path clip = dir / "clip.mp4";
    const std::filesystem::path phone = dir / "phone.mp4";
    const std::filesystem::path kept = dir / "verdicts";
    std::filesystem::copy_file(Recordings::shared().clip(), clip);
    std::filesystem::copy_file(Recordings::shared().h264(), phone);
    {
        // The third argument is the file where verdicts are kept across runs.
        MediaCheck firstRun(counting, {}, kept.string());
        EXPECT_EQ(checkOf(firstRun, clip).verdict, MediaCheck::Verdict::Opens);
        // The H.264 clip is refused but is still reported as readable.
        EXPECT_TRUE(checkOf(firstRun, phone).readable);
    }
    ASSERT_EQ(countLines(runs), 2u);
    {
        MediaCheck secondRun(counting, {}, kept.string());
        const platform::UniqueFd file = openedFile(clip);
        ASSERT_TRUE(secondRun.known(file.get()).has_value()) << "known before any check of this run";
        EXPECT_EQ(secondRun.known(file.get())->verdict, MediaCheck::Verdict::Opens);
        EXPECT_GT(secondRun.known(file.get())->memory, 0u);
        const MediaCheck::Answer refused = checkOf(secondRun, phone);
        EXPECT_EQ(refused.verdict, MediaCheck::Verdict::Refused);
        EXPECT_EQ(refused.playerError, "No valid HEVC file.");
        EXPECT_TRUE(refused.readable);
        // The phone's refusal, with its player error, came from the kept file: there are still
        // only the two runs of the first block.
        EXPECT_EQ(countLines(runs), 2u) << "a verdict of the run before was made again";
    }

    // Changed or replaced between the runs: checked again.
    const timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), times, 0), 0);
    const std::filesystem::path replacement = dir / "replacement";
    std::filesystem::copy_file(Recordings::shared().clip(), replacement);
    // phone is replaced by an HEVC copy, so its new check opens where the old one refused.
    std::filesystem::rename(replacement, phone);
    {
        MediaCheck thirdRun(counting, {}, kept.string());
        EXPECT_EQ(checkOf(thirdRun, clip).verdict, MediaCheck::Verdict::Opens);
        EXPECT_EQ(checkOf(thirdRun, phone).verdict, MediaCheck::Verdict::Opens);
        // Both files are checked again: two runs more.
        EXPECT_EQ(countLines(runs), 4u);
    }

    // Another checker, or other limits: the verdicts are not theirs.
    const std::filesystem::path copy = dir / "copied-check";
    // Even a byte-for-byte copy of the checker under another path gets none of the kept verdicts.
    std::filesystem::copy_file(counting, copy);
    MediaCheckLimits otherCpu;
    otherCpu.cpu = std::chrono::seconds(7);
    MediaCheckLimits otherMemory;
    otherMemory.memory = size_t{64} << 20;
    const platform::UniqueFd file = openedFile(clip);
    EXPECT_TRUE(MediaCheck(counting, {}, kept.string()).known(file.get()).has_value());
    EXPECT_FALSE(MediaCheck(copy.string(), {}, kept.string()).known(file.get()).has_value());
    // A change to the processor limit alone, or to the memory limit alone, is enough to set the
    // kept verdicts aside.
    EXPECT_FALSE(MediaCheck(counting, otherCpu, kept.string()).known(file.get()).has_value());
    EXPECT_FALSE(MediaCheck(counting, otherMemory, kept.string()).known(file.get()).has_value());
}

// The verdict file is written whole when the verdicts are kept (at a scan's end, now and then
// within a long one, and at the end of the check), never at each verdict: a first scan of a large
// library would write it thousands of times, every time longer.
TEST(MediaCheck, VerdictsAreWrittenWhenTheyAreKeptAndAtTheEndNotAtEachCheck)
{
    TempDir dir;
    const std::filesystem::path clip = dir / "clip.mp4";
    const std::filesystem::path phone = dir / "phone.mp4";
    const std::filesystem::path kept = dir / "verdicts";
    std::filesystem::copy_file(Recordings::shared().clip(), clip);
    std::filesystem::copy_file(Recordings::shared().h264(), phone);
    const auto knownToANewRun = [&](const std::filesystem::path& path) {
        // A fresh MediaCheck reads the kept file at construction, so it sees only what has been
        // written to disk so far.
        return MediaCheck(MediaCheck::programBesideThisOne(), {}, kept.string()).known(openedFile(path).get());
    };
    {
        MediaCheck check(MediaCheck::programBesideThisOne(), {}, kept.string());
        EXPECT_EQ(checkOf(check, clip).verdict, MediaCheck::Verdict::Opens);
        EXPECT_FALSE(std::filesystem::exists(kept)) << "written at a verdict";
        // scanEnded writes the verdicts that are known so far.
        check.scanEnded();
        EXPECT_TRUE(knownToANewRun(clip).has_value());
        EXPECT_TRUE(checkOf(check, phone).readable);
        EXPECT_FALSE(knownToANewRun(phone).has_value()) << "written at a verdict";
    }
    // The MediaCheck destroyed at the end of the block wrote the last verdict.
    ASSERT_TRUE(knownToANewRun(phone).has_value()) << "the verdict of the last check was lost at the end";
    EXPECT_EQ(knownToANewRun(phone)->playerError, "No valid HEVC file.");
}

TEST(MediaCheck, AVerdictFileThatIsNoneOfOursIsReadAsNoVerdictsAndReplaced)
{
    TempDir dir;
    const std::filesystem::path clip = dir / "clip.mp4";
    std::filesystem::copy_file(Recordings::shared().clip(), clip);
    const std::filesystem::path garbage = dir / "garbage";
    // 1 MiB of tabs stands for a file of unreadable content.
    writeFile(garbage, std::string(1 << 20, '\t'));
    const std::filesystem::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path folder = dir / "folder";
    std::filesystem::create_directory(folder);
    // Unreadable content, a FIFO, and a name with no file behind it: each reads as no verdicts,
    // and a check still works.
    for (const std::filesystem::path& kept : {garbage, fifo, folder / "missing"}) {
        SCOPED_TRACE(kept.filename().string());
        MediaCheck check(MediaCheck::programBesideThisOne(), {}, kept.string());
        const platform::UniqueFd file = openedFile(clip);
        EXPECT_FALSE(check.known(file.get()).has_value());
        EXPECT_EQ(check.check(file.get(), {}).verdict, MediaCheck::Verdict::Opens);
    }
    // The garbage is overwritten with real verdicts once the check in the loop ends.
    EXPECT_TRUE(MediaCheck(MediaCheck::programBesideThisOne(), {}, garbage.string()).known(openedFile(clip).get()));
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::regular)
        << "written whole, renamed over";
}

// The out-of-memory killer or an operator ends a check: that says nothing of the file.
TEST(MediaCheck, ACheckerKilledFromOutsideLeavesTheFileUncheckedAndALaterUseChecksIt)
{
    TempDir dir;
    const std::filesystem::path pids = dir / "pids";
    const std::filesystem::path healed = dir / "healed";
    // Runs the real checker once the healed file exists. Until then it logs its PID and sleeps,
    // waiting to be killed.
    const std::string program = standIn(dir, "killed-check", "if [ -e '" + healed.string() + "' ]; then exec '" +
                                                                 MediaCheck::programBesideThisOne() +
                                                                 "' \"$@\"; fi\necho $$ >> '" + pids.string() +
                                                                 "'\nexec sleep 300");
    MediaCheck check(program);
    const platform::UniqueFd file = openedFile(Recordings::shared().clip());
    const int signals[] = {SIGKILL, SIGTERM, SIGHUP};
    for (size_t i = 0; i < std::size(signals); ++i) {
        SCOPED_TRACE(signals[i]);
        MediaCheck::Answer answer;
        std::jthread use([&](std::stop_token stop) { answer = check.check(file.get(), stop); });
        ASSERT_TRUE(waitUntil([&] { return readPids(pids).size() == i + 1; }));
        // The signal goes to the sleeping process, which exec left under the logged PID.
        ASSERT_EQ(::kill(readPids(pids)[i], signals[i]), 0);
        use.join();
        EXPECT_EQ(answer.verdict, MediaCheck::Verdict::Unchecked);
        // The signal number appears in the reason: SIGKILL gives "(signal 9)".
        EXPECT_EQ(answer.reason, "the checker was ended from outside (signal " + std::to_string(signals[i]) + ")");
        EXPECT_FALSE(check.known(file.get()).has_value());
    }
    writeFile(healed, "");
    EXPECT_EQ(check.check(file.get(), {}).verdict, MediaCheck::Verdict::Opens);
    // The healed run logs no PID, so the count stays at one per signal.
    EXPECT_EQ(readPids(pids).size(), std::size(signals));
}

TEST(MediaCheck, OneCheckOfAFileRunsAtATimeAndAFirstUseHasItsAnswer)
{
    TempDir dir;
    const std::filesystem::path pids = dir / "pids";
    const std::filesystem::path gate = dir / "gate";
    // Each run logs its PID and then waits for the gate file before it execs the real checker.
    const std::string gated = standIn(dir, "gated-check", "echo $$ >> '" + pids.string() + "'\nwhile [ ! -e '" +
                                                              gate.string() + "' ]; do sleep 0.01; done\nexec '" +
                                                              MediaCheck::programBesideThisOne() + "' \"$@\"");
    MediaCheck check(gated);
    const platform::UniqueFd file = openedFile(Recordings::shared().clip());
    MediaCheck::Answer scanned;
    MediaCheck::Answer used;
    std::jthread scan([&](std::stop_token stop) { scanned = check.checkForScan(file.get(), stop); });
    ASSERT_TRUE(waitUntil([&] { return readPids(pids).size() == 1; }));
    // The first use comes while the scan's run waits at the gate.
    std::jthread use([&](std::stop_token stop) { used = check.check(file.get(), stop); });
    // The scan's run, below the mixer's priority, is ended and made again at it: never beside it.
    ASSERT_TRUE(waitUntil([&] { return readPids(pids).size() == 2; }));
    // The scan's run was killed when the first use's run began, so the two never run side by side.
    EXPECT_FALSE(processIsRunning(readPids(pids)[0]));
    EXPECT_TRUE(waitUntil([&] { return check.joinedCallers() == 1; }));
    writeFile(gate, "");
    scan.join();
    use.join();
    EXPECT_EQ(scanned.verdict, MediaCheck::Verdict::Opens);
    EXPECT_EQ(used.verdict, MediaCheck::Verdict::Opens);
    // Only two runs happened: the first use did not start a third beside the replaced run.
    EXPECT_EQ(readPids(pids).size(), 2u);
}

// A medium that answers each read late: the check runs into its backstop.
TEST(MediaCheck, AFileSlowToCheckHasOneCheckAtATimeAndTheScanChecksItAgainOnlyNowAndThen)
{
    TempDir dir;
    const std::filesystem::path pids = dir / "pids";
    const std::string hanging = standIn(dir, "slow-check", "echo $$ >> '" + pids.string() + "'\nexec sleep 300");
    const platform::UniqueFd file = openedFile(Recordings::shared().clip());
    {
        // Long enough for the first use to join the check the scan began.
        MediaCheck check(hanging, {.backstop = std::chrono::seconds(3)});
        MediaCheck::Answer scanned;
        MediaCheck::Answer used;
        std::jthread scan([&](std::stop_token stop) { scanned = check.checkForScan(file.get(), stop); });
        ASSERT_TRUE(waitUntil([&] { return readPids(pids).size() == 1; }));
        std::jthread use([&](std::stop_token stop) { used = check.check(file.get(), stop); });
        ASSERT_TRUE(waitUntil([&] { return check.joinedCallers() == 1; }));
        scan.join();
        use.join();
        for (const MediaCheck::Answer& answer : {scanned, used}) {
            EXPECT_EQ(answer.verdict, MediaCheck::Verdict::Unchecked);
            EXPECT_TRUE(answer.slow);
            // Both callers get the same answer from the one backstopped run, with 3 s reported as
            // 3000 ms.
            EXPECT_EQ(answer.reason, "the check had no verdict after 3000 ms");
        }
        // The scan's run, made again at the first use's priority.
        EXPECT_EQ(readPids(pids).size(), 2u) << "the first use began a check of its own after the scan's";
    }
    // A new MediaCheck with a short backstop, so the slow runs below each end after 200 ms.
    MediaCheck check(hanging, {.backstop = std::chrono::milliseconds(200)});
    // The scan's asks that run a check, from the first: each such check doubles the asks skipped.
    const bool runs[] = {true, false, true, false, false, false, true};
    // The count starts at the two PIDs that the block above left.
    size_t checks = readPids(pids).size();
    for (size_t ask = 0; ask < std::size(runs); ++ask) {
        SCOPED_TRACE(ask);
        const MediaCheck::Answer answer = check.checkForScan(file.get(), {});
        EXPECT_TRUE(answer.slow);
        checks += runs[ask] ? 1 : 0;
        EXPECT_EQ(readPids(pids).size(), checks);
    }
    // A first use checks it whenever it comes.
    EXPECT_TRUE(check.check(file.get(), {}).slow);
    EXPECT_EQ(readPids(pids).size(), checks + 1);
}

// What the performer waits for is not starved by the board's background work.
TEST(MediaCheck, AFirstUsesCheckRunsAtTheMixersPriorityAndTheScansBelowIt)
{
    TempDir dir;
    const std::filesystem::path asked = dir / "asked";
    // $4 is the niceness argument the checker gets, and the script logs it.
    const std::string telling = standIn(dir, "telling-check", "echo \"$4\" >> '" + asked.string() + "'\nexec '" +
                                                                  MediaCheck::programBesideThisOne() + "' \"$@\"");
    MediaCheck check(telling);
    EXPECT_EQ(checkOf(check, Recordings::shared().clip()).verdict, MediaCheck::Verdict::Opens);
    const platform::UniqueFd scanned = openedFile(Recordings::shared().h264());
    EXPECT_EQ(check.checkForScan(scanned.get(), {}).verdict, MediaCheck::Verdict::Refused);
    // The first use asked for niceness 0 and the scan for BACKGROUND_NICENESS, in that order.
    EXPECT_EQ(readFile(asked), "0\n" + std::to_string(MediaCheck::BACKGROUND_NICENESS) + "\n");
}

// A clip copied in and triggered while the scan checks it: the first use has that check made
// again at the mixer's priority, where the board's other work cannot starve it.
TEST(MediaCheck, AFirstUseJoiningTheScansCheckHasItsVerdictAtTheMixersPriority)
{
    TempDir dir;
    const std::filesystem::path log = dir / "log";
    const std::filesystem::path gate = dir / "gate";
    // Takes the niceness it is given itself and notes what it runs at when it starts, and when it
    // becomes the real checker (at that niceness), which gives the verdict; held until the gate opens.
    const std::string program = standIn(
        dir, "telling-check",
        "[ -n \"$NICED\" ] || NICED=1 exec nice -n \"$4\" \"$0\" \"$@\"\necho \"start $(nice)\" >> '" +
            log.string() + "'\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done\necho \"verdict $(nice)\" >> '" +
            log.string() + "'\nexec '" + MediaCheck::programBesideThisOne() + "' \"$1\" \"$2\" \"$3\" 0");
    const std::string own = std::to_string(::getpriority(PRIO_PROCESS, 0));
    // The scan's expected niceness, capped at 19 as nice caps it.
    const std::string background =
        std::to_string(std::min(19, ::getpriority(PRIO_PROCESS, 0) + MediaCheck::BACKGROUND_NICENESS));
    const BusyThreads busy(3);
    MediaCheck check(program);
    const platform::UniqueFd file = openedFile(Recordings::shared().clip());
    MediaCheck::Answer scanned;
    MediaCheck::Answer used;
    std::jthread scan([&](std::stop_token stop) { scanned = check.checkForScan(file.get(), stop); });
    // The scan's run has started at background niceness and is held at the gate.
    ASSERT_TRUE(waitUntil([&] { return readFile(log) == "start " + background + "\n"; })) << readFile(log);
    std::jthread use([&](std::stop_token stop) { used = check.check(file.get(), stop); });
    ASSERT_TRUE(waitUntil([&] { return check.joinedCallers() == 1; }));
    // The first use joined the scan's check and its replacement run has started at this process's
    // own niceness.
    ASSERT_TRUE(waitUntil([&] { return readFile(log).ends_with("start " + own + "\n"); })) << readFile(log);
    writeFile(gate, "");
    scan.join();
    use.join();
    EXPECT_EQ(scanned.verdict, MediaCheck::Verdict::Opens) << scanned.reason;
    EXPECT_EQ(used.verdict, MediaCheck::Verdict::Opens) << used.reason;
    // Only one run reached the gate: the background run was ended before it opened, and the
    // verdict came at the mixer's niceness.
    EXPECT_EQ(readFile(log), "start " + background + "\nstart " + own + "\nverdict " + own + "\n");
}
