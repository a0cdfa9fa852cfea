// ctest-labels: threads
#include "platform/ReadLease.h"

#include "platform/UniqueFd.h"
#include "support/LeaseProbe.h"
#include "support/OtherFileSystem.h"
#include "support/TempDir.h"
#include "support/UrgentSignalHandler.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

platform::UniqueFd openFile(const fs::path& path, int flags)
{
    return platform::UniqueFd(::open(path.c_str(), flags | O_CLOEXEC));
}

} // namespace

// A file on a tmpfs, which grants leases to its owner and to root; where none can be mounted, on
// the temporary folder's own file system, where the tests go on only if it grants them.
class ReadLeaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(m_file, "clip");
        if (m_tmpfs.mounted())
            return;
        if (!grantsLeases(m_file))
            GTEST_SKIP() << "the temporary folder's file system grants no leases, and no tmpfs could be mounted";
    }

    TempDir m_dir;
    OtherFileSystem m_tmpfs{m_dir / "tmpfs"};
    const fs::path m_file = m_tmpfs.path() / "clip.mp4";
};

TEST_F(ReadLeaseTest, IsGrantedWhileNoDescriptorHasTheFileOpenForWriting)
{
    struct Case {
        const char* name;
        int otherFlags;
        bool closedBefore;
        // errno of the refusal, 0 for a lease.
        int refusal;
    };
    const Case cases[] = {
        {"no other descriptor", -1, false, 0},
        {"a reader", O_RDONLY, false, 0},
        {"a writer", O_WRONLY, false, EAGAIN},
        {"an appender", O_WRONLY | O_APPEND, false, EAGAIN},
        {"a reader and writer", O_RDWR, false, EAGAIN},
        {"a writer that has closed again", O_WRONLY, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UniqueFd other;
        if (c.otherFlags >= 0)
            other = openFile(m_file, c.otherFlags);
        if (c.closedBefore)
            other.reset();
        const platform::UniqueFd fd = openFile(m_file, O_RDONLY);
        const platform::ReadLease lease(fd.get());
        EXPECT_EQ(lease.refusal().value(), c.refusal) << lease.refusal().message();
        EXPECT_EQ(lease.held(), c.refusal == 0);
        EXPECT_FALSE(lease.broken());
    }
}

// The break's notice reaches this process: were it SIGIO, the test would end there.
TEST_F(ReadLeaseTest, AWriterThatOpensTheFileBreaksTheLeaseAndWaitsOnlyUntilItIsReleased)
{
    const platform::UniqueFd fd = openFile(m_file, O_RDONLY);
    platform::ReadLease lease(fd.get());
    ASSERT_TRUE(lease.held());
    std::atomic<bool> opened{false};
    std::thread writer([&] {
        const platform::UniqueFd written = openFile(m_file, O_WRONLY | O_APPEND);
        opened = written.valid();
    });
    const bool broken = waitUntil([&] { return lease.broken(); });
    EXPECT_TRUE(broken) << "the writer's open did not break the lease";
    EXPECT_FALSE(opened) << "the writer waits for the lease";
    lease.release();
    EXPECT_FALSE(lease.held());
    EXPECT_TRUE(waitUntil([&] { return opened.load(); })) << "the writer's open returned once the lease went";
    writer.join();

    // A lease that went puts the descriptor's notice back to SIGIO: a second one must not.
    platform::ReadLease again(fd.get());
    ASSERT_TRUE(again.held());
    const platform::UniqueFd refused = openFile(m_file, O_WRONLY | O_NONBLOCK);
    const int refusal = errno;
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(refusal, EWOULDBLOCK) << "an open that does not wait starts the break and is refused";
    EXPECT_TRUE(again.broken());
}

TEST_F(ReadLeaseTest, GoesWithTheObjectWhileTheDescriptorStaysOpen)
{
    const platform::UniqueFd fd = openFile(m_file, O_RDONLY);
    {
        const platform::ReadLease lease(fd.get());
        ASSERT_TRUE(lease.held());
    }
    EXPECT_TRUE(openFile(m_file, O_WRONLY | O_NONBLOCK).valid()) << "no lease left to break";
}

TEST_F(ReadLeaseTest, NoneIsTakenWhileTheNoticeHasAHandler)
{
    const UrgentSignalHandler handled;
    const platform::UniqueFd fd = openFile(m_file, O_RDONLY);
    const platform::ReadLease lease(fd.get());
    EXPECT_EQ(lease.refusal(), std::errc::device_or_resource_busy);
    EXPECT_FALSE(lease.held());
    EXPECT_FALSE(lease.broken());
    EXPECT_TRUE(openFile(m_file, O_WRONLY | O_NONBLOCK).valid()) << "no lease to break";
}
