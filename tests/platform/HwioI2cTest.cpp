// ctest-labels: threads
#include "platform/HwioI2c.h"

#include "support/FakeI2c.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

using platform::HwioI2c;

namespace {

// Counts the entries of /proc/self/fd, one per descriptor this process has open. The directory
// stream the iterator holds open is listed too, but it is there in every call, so two counts taken
// around other work still compare fairly.
int openDescriptorsOfThisProcess()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace

// Each case gets a fresh fake with one device at bus 1, address 0x08, so no case sees another's
// handles. The touchesBackend flag separates parameters refused before any backend call (negative
// bus, address above 0x7f or below 0) from opens that reach the fake, such as bus 2, which the
// fake does not know.
TEST(HwioI2cTest, OpenChecksItsParametersAndTheDevice)
{
    struct Case {
        const char* name;
        int bus;
        int address;
        int expected;
        bool touchesBackend;
    };
    // Addresses run from 0 to 0x7f: 0x7f opens, while 0x80 is refused with HWIO_BAD_I2C_ADDR
    // before the backend is asked.
    const Case cases[] = {
        {"panel", 1, 0x08, 0, true},
        {"highest address", 1, 0x7f, 0, true},
        {"negative bus", -1, 0x08, platform::HWIO_BAD_I2C_BUS, false},
        {"ten-bit address", 1, 0x80, platform::HWIO_BAD_I2C_ADDR, false},
        {"negative address", 1, -1, platform::HWIO_BAD_I2C_ADDR, false},
        {"missing bus", 2, 0x08, platform::HWIO_I2C_OPEN_FAILED, true},
    };
    for (const auto& c : cases) {
        FakeI2c fake;
        fake.addDevice(1, 0x08);
        {
            HwioI2c i2c(fake);
            EXPECT_EQ(i2c.open(c.bus, c.address), c.expected) << c.name;
            EXPECT_EQ(fake.operationCount() > 0, c.touchesBackend) << c.name;
        }
        // Checked after the HwioI2c has been destroyed: a failed open must have left nothing open,
        // and a successful one must have been closed exactly once by the destructor.
        EXPECT_EQ(fake.openDescriptorCount(), 0) << c.name;
        EXPECT_EQ(fake.badCloseCount(), 0) << c.name;
    }
}

// With MAX_HANDLES handles open, one more open returns HWIO_NO_HANDLE, and the descriptor count
// stays at MAX_HANDLES. So that extra open either never reached the backend or closed what it had
// opened.
TEST(HwioI2cTest, OpeningMoreThanTheTableHoldsLeaksNoDescriptor)
{
    FakeI2c fake;
    fake.addDevice(1, 0x08);
    HwioI2c i2c(fake);
    for (int i = 0; i < HwioI2c::MAX_HANDLES; ++i)
        ASSERT_EQ(i2c.open(1, 0x08), i);
    EXPECT_EQ(i2c.open(1, 0x08), platform::HWIO_NO_HANDLE);
    EXPECT_EQ(fake.openDescriptorCount(), HwioI2c::MAX_HANDLES);
}

TEST(HwioI2cTest, HandlesAreTheLowestFreeNumbersAndCloseOnlyOnce)
{
    FakeI2c fake;
    fake.addDevice(1, 0x08);
    {
        HwioI2c i2c(fake);
        EXPECT_EQ(i2c.open(1, 0x08), 0);
        EXPECT_EQ(i2c.open(1, 0x08), 1);
        EXPECT_EQ(i2c.open(1, 0x08), 2);
        // Closing handle 1 frees its slot. A second close of it, like a close of -1, is refused
        // with HWIO_BAD_HANDLE.
        EXPECT_EQ(i2c.close(1), platform::HWIO_OKAY);
        EXPECT_EQ(i2c.close(1), platform::HWIO_BAD_HANDLE);
        EXPECT_EQ(i2c.close(-1), platform::HWIO_BAD_HANDLE);
        // The next open takes 1, the lowest free slot, not 3. Handles 0, 1 and 2 are open again,
        // which is the 3 descriptors counted next.
        EXPECT_EQ(i2c.open(1, 0x08), 1);
        EXPECT_EQ(fake.openDescriptorCount(), 3);

        uint8_t byte = 0;
        EXPECT_EQ(i2c.close(2), platform::HWIO_OKAY);
        // Once handle 2 is closed, reads and writes on it are refused with HWIO_BAD_HANDLE, the
        // same code as a close of an unknown handle.
        EXPECT_EQ(i2c.readDevice(2, &byte, 1), platform::HWIO_BAD_HANDLE);
        EXPECT_EQ(i2c.writeDevice(2, &byte, 1), platform::HWIO_BAD_HANDLE);
    }
    // The destructor closes what is still open.
    EXPECT_EQ(fake.openDescriptorCount(), 0);
    EXPECT_EQ(fake.badCloseCount(), 0);
}

TEST(HwioI2cTest, ReadsReturnTheBytesTheDeviceSentOrReadFailed)
{
    FakeI2c fake;
    fake.addDevice(1, 0x08);
    fake.addDevice(1, 0x09);
    // The fake answers reads of a device from its queue in order: the 4 bytes, then the 2 bytes,
    // then the EIO error.
    fake.queueRead(1, 0x08, {1, 2, 3, 4});
    fake.queueRead(1, 0x08, {5, 6});
    fake.queueReadError(1, 0x08, EIO);
    HwioI2c i2c(fake);
    const int panel = i2c.open(1, 0x08);
    // No device was added at 0x20, yet the open succeeds, as the ASSERT below requires. The
    // absence only shows when the handle is read.
    const int absent = i2c.open(1, 0x20);
    ASSERT_GE(panel, 0);
    ASSERT_GE(absent, 0);

    uint8_t buffer[4] = {};
    EXPECT_EQ(i2c.readDevice(panel, buffer, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    // A short reply is not an error: asking for 4 bytes and getting 2 returns 2, and only those 2
    // bytes are compared.
    EXPECT_EQ(i2c.readDevice(panel, buffer, 4), 2);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 2), (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(i2c.readDevice(panel, buffer, 4), platform::HWIO_I2C_READ_FAILED);
    EXPECT_EQ(i2c.readDevice(absent, buffer, 4), platform::HWIO_I2C_READ_FAILED);
    // A zero length or a null buffer is reported as HWIO_I2C_READ_FAILED, not as 0 bytes.
    EXPECT_EQ(i2c.readDevice(panel, buffer, 0), platform::HWIO_I2C_READ_FAILED);
    EXPECT_EQ(i2c.readDevice(panel, nullptr, 4), platform::HWIO_I2C_READ_FAILED);
}

TEST(HwioI2cTest, AWriteSucceedsOnlyWhenEveryByteWasWritten)
{
    FakeI2c fake;
    fake.addDevice(1, 0x08);
    // Two queued failures, used up by the first two writes in order; the third write finds none
    // and succeeds.
    fake.queueWriteFailure(1, 0x08, 0, 3);
    fake.queueWriteFailure(1, 0x08, EREMOTEIO);
    HwioI2c i2c(fake);
    const int handle = i2c.open(1, 0x08);
    ASSERT_GE(handle, 0);
    const uint8_t record[5] = {9, 8, 7, 6, 5};

    EXPECT_EQ(i2c.writeDevice(handle, record, 5), platform::HWIO_I2C_WRITE_FAILED);
    EXPECT_EQ(i2c.writeDevice(handle, record, 5), platform::HWIO_I2C_WRITE_FAILED);
    EXPECT_EQ(i2c.writeDevice(handle, record, 5), platform::HWIO_OKAY);
    EXPECT_EQ(i2c.writeDevice(handle, record, -1), platform::HWIO_I2C_WRITE_FAILED);

    const auto writes = fake.writes();
    // Only three writes were recorded, so the count of -1 was refused before it reached the fake.
    // Each recorded write carried all 5 bytes of the record, failed or not.
    ASSERT_EQ(writes.size(), 3u);
    for (const auto& write : writes) {
        EXPECT_EQ(write.bus, 1);
        EXPECT_EQ(write.address, 0x08);
        EXPECT_EQ(write.bytes, (std::vector<uint8_t>{9, 8, 7, 6, 5}));
    }
    EXPECT_FALSE(writes[0].succeeded);
    EXPECT_FALSE(writes[1].succeeded);
    EXPECT_TRUE(writes[2].succeeded);
}

// A real I2cDevBackend rooted at a temporary folder: bus 1 has a file named i2c-1 there, and bus 3
// has nothing.
TEST(HwioI2cTest, TheRealBackendFailsToOpenWhatIsNoI2cDevice)
{
    TempDir dir;
    // A regular file opens, but it refuses I2C_SLAVE, as anything but an i2c-dev node does.
    writeFile(dir / "i2c-1", "");
    platform::I2cDevBackend backend(dir.path().string());
    HwioI2c i2c(backend);
    // Taken after the backend and HwioI2c exist, so the count compared below changes only through
    // the two opens.
    const int descriptorsBefore = openDescriptorsOfThisProcess();

    EXPECT_EQ(i2c.open(1, 0x08), platform::HWIO_I2C_OPEN_FAILED);
    EXPECT_EQ(i2c.open(3, 0x08), platform::HWIO_I2C_OPEN_FAILED);
    // The open of bus 1 opened the file and then failed on the slave address. An unchanged count
    // shows that HwioI2c closed the file again before returning.
    EXPECT_EQ(openDescriptorsOfThisProcess(), descriptorsBefore);

    // The backend itself reports failures as negative errno: the ioctl on a regular file gives
    // -ENOTTY, and a missing node gives -ENOENT.
    const int fd = backend.open(1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(backend.setSlaveAddress(fd, 0x08), -ENOTTY);
    backend.close(fd);
    EXPECT_EQ(backend.open(3), -ENOENT);
}

// Each of four threads opens its own device, 0x10 plus its index, and reads 200 one-byte replies
// equal to that index. A failed read, or a byte that belongs to another thread's device, counts as
// a wrong answer.
TEST(HwioI2cTest, HandlesAreSafeToUseFromSeveralThreads)
{
    constexpr int THREADS = 4;
    constexpr int READS = 200;
    FakeI2c fake;
    for (int t = 0; t < THREADS; ++t) {
        fake.addDevice(1, 0x10 + t);
        for (int i = 0; i < READS; ++i)
            fake.queueRead(1, 0x10 + t, {static_cast<uint8_t>(t)});
    }
    HwioI2c i2c(fake);
    std::atomic<int> wrongAnswers = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            const int handle = i2c.open(1, 0x10 + t);
            for (int i = 0; i < READS; ++i) {
                uint8_t byte = 0xff;
                // The byte starts at 0xff, which no thread index equals, so a read that returned 1
                // without filling the byte is caught.
                if (i2c.readDevice(handle, &byte, 1) != 1 || byte != t)
                    ++wrongAnswers;
            }
            if (i2c.close(handle) != platform::HWIO_OKAY)
                ++wrongAnswers;
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(fake.openDescriptorCount(), 0);
    EXPECT_EQ(fake.badCloseCount(), 0);
}

// The reader reads in a loop while the main thread closes the handle. Every read must either get
// its byte or be refused with HWIO_BAD_HANDLE. A failure from the backend would count as
// unexpected, and badCloseCount must stay 0.
TEST(HwioI2cTest, ATransferRacingACloseNeverReachesTheClosedDescriptor)
{
    FakeI2c fake;
    fake.addDevice(1, 0x08);
    for (int i = 0; i < 10000; ++i)
        fake.queueRead(1, 0x08, {7});
    HwioI2c i2c(fake);
    const int handle = i2c.open(1, 0x08);
    ASSERT_GE(handle, 0);

    std::atomic<bool> started = false;
    std::atomic<int> unexpected = 0;
    std::thread reader([&] {
        for (int i = 0; i < 10000; ++i) {
            uint8_t byte = 0;
            const int result = i2c.readDevice(handle, &byte, 1);
            // Set after the first read has returned, so the close below comes while the reader is
            // still looping rather than before it has started.
            started = true;
            if (result == platform::HWIO_BAD_HANDLE)
                return;
            if (result != 1)
                ++unexpected;
        }
    });
    while (!started)
        std::this_thread::yield();
    EXPECT_EQ(i2c.close(handle), platform::HWIO_OKAY);
    reader.join();

    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(fake.badCloseCount(), 0);
}
