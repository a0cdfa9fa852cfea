#include "ShaderVerdicts.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Verdict = ShaderVerdicts::Verdict;

ShaderStamps stamps(uint64_t fragmentSize)
{
    ShaderStamps result;
    result[0] = {true, 10, 1, 1};
    result[1] = {true, fragmentSize, 2, 2};
    return result;
}

TEST(ShaderVerdicts, AVerdictHoldsForTheFilesAsStampedAndForNoOtherVersion)
{
    ShaderVerdicts verdicts;
    const ShaderFiles files = ShaderFiles::generative("../shaders/generative/a.frag");
    EXPECT_EQ(verdicts.find(files, stamps(100)), Verdict::Unknown);
    verdicts.setPending(files, stamps(100));
    EXPECT_EQ(verdicts.find(files, stamps(100)), Verdict::Pending);
    verdicts.record(files, stamps(100), false);
    EXPECT_EQ(verdicts.find(files, stamps(100)), Verdict::Unsafe);
    EXPECT_EQ(verdicts.find(files, stamps(101)), Verdict::Unknown) << "a changed file is unknown again";
    EXPECT_EQ(verdicts.find(ShaderFiles::planeEffect("../shaders/generative/a.frag"), stamps(100)), Verdict::Unknown)
        << "the same file on another host is another program";
    EXPECT_EQ(verdicts.find(ShaderFiles::generative("../shaders//generative/./a.frag"), stamps(100)), Verdict::Unsafe)
        << "another spelling of the same path";
}

TEST(ShaderVerdicts, TheResultOfAnOlderVersionsCheckDoesNotOverwriteANewerOne)
{
    ShaderVerdicts verdicts;
    const ShaderFiles files = ShaderFiles::generative("a.frag");
    verdicts.setPending(files, stamps(100));
    verdicts.setPending(files, stamps(200));
    verdicts.record(files, stamps(100), true);
    EXPECT_EQ(verdicts.find(files, stamps(200)), Verdict::Pending);
    EXPECT_EQ(verdicts.find(files, stamps(100)), Verdict::Unknown);
    verdicts.forget(files, stamps(100));
    EXPECT_EQ(verdicts.find(files, stamps(200)), Verdict::Pending);
    verdicts.record(files, stamps(200), true);
    EXPECT_EQ(verdicts.find(files, stamps(200)), Verdict::Safe);
    verdicts.forget(files, stamps(200));
    EXPECT_EQ(verdicts.find(files, stamps(200)), Verdict::Unknown);
}

TEST(ShaderVerdicts, AStampChangesWithTheContentOrTheTimesAndIsEmptyForNoFile)
{
    TempDir dir;
    const std::string path = (dir / "a.frag").string();
    EXPECT_FALSE(FileStamp::of(path).exists);
    EXPECT_FALSE(FileStamp::of("").exists);
    writeFile(path, "one");
    const FileStamp first = FileStamp::of(path);
    EXPECT_TRUE(first.exists);
    EXPECT_EQ(first.size, 3u);
    const timespec earlier[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), earlier, 0), 0);
    const FileStamp touched = FileStamp::of(path);
    EXPECT_NE(touched, first);
    EXPECT_EQ(touched.modifiedNs, 1000'000'000'000);
    EXPECT_EQ(FileStamp::of(path), touched);
    // Written again at the same size with the old time put back: the change time still tells. The
    // kernel stamps files from a clock that moves in ticks of a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeFile(path, "two");
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), earlier, 0), 0);
    EXPECT_EQ(FileStamp::of(path).modifiedNs, touched.modifiedNs);
    EXPECT_NE(FileStamp::of(path).changedNs, touched.changedNs);
}

} // namespace
