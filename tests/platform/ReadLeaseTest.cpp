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
#include <poll.h>
#include <sys/fanotify.h>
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

// An open for writing takes its write access before it breaks the lease; a program that watches
// opens (fanotify, as a virus scanner does) may hold it between the two for as long as it likes.
// The lease shows the writer on its way already, so that a last look before a removal sees it.
TEST_F(ReadLeaseTest, AWriterHeldInItsOpenBeforeItBreaksTheLeaseShowsAsOne)
{
    std::jthread writer;
    std::atomic<bool> opened{false};
    const platform::UniqueFd fd = openFile(m_file, O_RDONLY);
    platform::ReadLease lease(fd.get());
    ASSERT_TRUE(lease.held());
    // Closed first when the test ends, which lets a writer held by it go on.
    const platform::UniqueFd watcher(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
    if (!watcher.valid() || ::fanotify_mark(watcher.get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, m_file.c_str()) != 0)
        GTEST_SKIP() << "opens cannot be watched here (fanotify needs CAP_SYS_ADMIN)";
    writer = std::jthread([&] { opened = openFile(m_file, O_WRONLY | O_APPEND).valid(); });
    pollfd event = {watcher.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&event, 1, 20000), 1) << "the writer's open was never seen";
    fanotify_event_metadata metadata = {};
    ASSERT_EQ(::read(watcher.get(), &metadata, sizeof metadata), static_cast<ssize_t>(sizeof metadata));
    const platform::UniqueFd seen(metadata.fd);

    EXPECT_EQ(::fcntl(fd.get(), F_GETLEASE), F_RDLCK) << "the writer has not broken the lease yet";
    EXPECT_TRUE(lease.broken()) << "a writer that has its write access is on its way";
    const fanotify_response allow = {metadata.fd, FAN_ALLOW};
    ASSERT_EQ(::write(watcher.get(), &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
    EXPECT_TRUE(waitUntil([&] { return ::fcntl(fd.get(), F_GETLEASE) != F_RDLCK; })) << "the writer breaks it now";
    EXPECT_FALSE(opened) << "and waits for it";
    lease.release();
    EXPECT_TRUE(waitUntil([&] { return opened.load(); }));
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
