/*
 * Tests HwioSpi over a FakeSpiBackend that logs opens, closes and written bytes to a HwioRecorder,
 * plus one test against the real spidev devices. The fixture builds the fake inside the HwioSpi
 * initializer, hands ownership to spi and keeps a raw pointer to it. Tests use that pointer to
 * change how the fake answers. The fake accepts only the pair (0, 1), which the tests use as the
 * first two arguments of spiOpen.
 */
#include "platform/HwioSpi.h"

#include "support/FakeHwio.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

class HwioSpiTest : public ::testing::Test {
protected:
    HwioRecorder recorder;
    // Must be declared before spi. Members initialize in declaration order, so a later declaration
    // would reset to nullptr the pointer that spi's initializer stores. It stays valid only while
    // spi owns the fake.
    FakeSpiBackend* backend = nullptr;
    HwioSpi spi{[this] {
        auto fake = std::make_unique<FakeSpiBackend>(recorder, std::set<std::pair<int, int>>{{0, 1}});
        backend = fake.get();
        return fake;
    }()};
};

} // namespace

TEST_F(HwioSpiTest, OpensExistingDevicesWithTheirSettings)
{
    // Only the last open succeeds, and a single SpiOpen event is recorded. Refused opens leave no
    // event, whether refused by parameter (channel -1, speed 0) or by the backend (unknown pair,
    // mode 4).
    EXPECT_EQ(spi.spiOpen(0, 0, 40000000, 0), HWIO_SPI_OPEN_FAILED);
    EXPECT_EQ(spi.spiOpen(0, -1, 40000000, 0), HWIO_BAD_SPI_CHANNEL);
    EXPECT_EQ(spi.spiOpen(0, 1, 0, 0), HWIO_BAD_SPI_SPEED);
    EXPECT_EQ(spi.spiOpen(0, 1, 40000000, 4), HWIO_SPI_OPEN_FAILED);
    ASSERT_EQ(spi.spiOpen(0, 1, 40000000, 3), 0);

    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, HwioEvent::SpiOpen);
    EXPECT_EQ(events[0].channel, 1);
    EXPECT_EQ(events[0].speedHz, 40000000);
    EXPECT_EQ(events[0].mode, 3);
}

TEST_F(HwioSpiTest, WritesWholeTransfersAndRefusesBadCounts)
{
    const int handle = spi.spiOpen(0, 1, 40000000, 0);
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(spi.spiWrite(handle, bytes, 3), 3);
    EXPECT_EQ(spi.spiWrite(handle, bytes, 0), HWIO_BAD_SPI_COUNT);
    EXPECT_EQ(spi.spiWrite(handle, nullptr, 3), HWIO_BAD_SPI_COUNT);
    EXPECT_EQ(spi.spiWrite(handle, bytes, HwioSpi::MAX_TRANSFER_BYTES + 1), HWIO_BAD_SPI_COUNT);
    EXPECT_EQ(spi.spiWrite(handle + 1, bytes, 3), HWIO_BAD_HANDLE);

    // From here every transfer fails. The recorder still holds 1, 2 from this failed write, after
    // the 1, 2, 3 of the first. The writes refused for their count or handle left nothing.
    backend->writeResult = [](int, int) { return HWIO_SPI_XFER_FAILED; };
    EXPECT_EQ(spi.spiWrite(handle, bytes, 2), HWIO_SPI_XFER_FAILED);
    EXPECT_EQ(recorder.spiBytes(), (std::vector<uint8_t>{1, 2, 3, 1, 2}));
}

TEST_F(HwioSpiTest, AClosedHandleIsRefused)
{
    const int handle = spi.spiOpen(0, 1, 40000000, 0);
    const uint8_t byte = 0x2C;
    EXPECT_EQ(spi.spiClose(handle), HWIO_OKAY);
    EXPECT_EQ(spi.spiClose(handle), HWIO_BAD_HANDLE);
    EXPECT_EQ(spi.spiWrite(handle, &byte, 1), HWIO_BAD_HANDLE);
    EXPECT_EQ(recorder.events().back().kind, HwioEvent::SpiClose);
}

// A default-constructed HwioSpi uses the real devices; bus 987 has none, so the open fails.
TEST(HwioSpiSpidev, ADeviceThatDoesNotExistGivesAnError)
{
    HwioSpi spi;
    EXPECT_EQ(spi.spiOpen(987, 0, 40000000, 0), HWIO_SPI_OPEN_FAILED);
}
