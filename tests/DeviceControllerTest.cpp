/*
 * Tests DeviceController against fake I2C and GPIO backends. Panel reports queued on the fake bus
 * are read by requestTarselDeviceBuffer, turned into events, and recorded by name; the analog
 * values land in the registry's Settings. Read failures are reported once on standard error when
 * they start and once when they end. send writes the state record to the panel only when it
 * differs from the last one written, and connect and disconnect decide whether any I/O happens at
 * all.
 */
#include "DeviceController.h"
#include "Events.h"

#include "support/FakeHwio.h"
#include "support/FakeI2c.h"
#include "support/InputEventRecorder.h"
#include "support/PanelReport.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int BUS = 1;
constexpr int PANEL = 0x08;

using Entry = PanelEntry;

// The controller is declared last: it holds the bus, registry, I2C and GPIO objects, so they must
// be built before it and destroyed after it.
class DeviceControllerTest : public ::testing::Test {
protected:
    // The panel answers at 0x08 on bus 1, so every test that connects finds it.
    DeviceControllerTest() { i2cFake.addDevice(BUS, PANEL); }

    void connectQuietly()
    {
        // connect prints its outcome on standard output; the capture keeps that out of the test
        // log.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(controller.connect("/dev/ttyACM0"));
        testing::internal::GetCapturedStdout();
    }

    // Polls once and returns what went to standard error.
    std::string poll()
    {
        testing::internal::CaptureStderr();
        controller.requestTarselDeviceBuffer();
        return testing::internal::GetCapturedStderr();
    }

    Registry registry{Registry::Options{.readAccessPoint = false}};
    EventBus bus;
    InputEventRecorder recorder{bus};
    FakeI2c i2cFake;
    platform::HwioI2c i2c{i2cFake};
    HwioRecorder hardware;
    platform::HwioGpio gpio{std::make_unique<FakeGpioBackend>(hardware)};
    DeviceController controller{bus, registry, i2c, gpio};
};

} // namespace

// Media slots are bank*16 + button, e.g. bank 2 button 15 gives 47 and bank 7 button 4 gives 116.
// Only fn 1 counts as fn. Edit ids 0 to 7 and media 0 to 15 are mapped; others are dropped.
// KeyDown follows whenever the first entry holds any event, even a dropped one, and is absent when
// the first entry is empty.
TEST_F(DeviceControllerTest, ReportEntriesPublishTheirEvents)
{
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        uint8_t fn;
        int focusedBank;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing", {}, 0, 0, {}},
        {"nothing with fn", {}, 1, 0, {}},
        {"edit 0", {{EDIT_BUTTON_EVENT, 0}}, 0, 0, {"Edit 0", "KeyDown"}},
        {"edit 7", {{EDIT_BUTTON_EVENT, 7}}, 0, 0, {"Edit 7", "KeyDown"}},
        {"fn edit 3 switches bank", {{EDIT_BUTTON_EVENT, 3}}, 1, 0, {"Bank 3", "KeyDown"}},
        {"fn 2 is no fn", {{EDIT_BUTTON_EVENT, 3}}, 2, 0, {"Edit 3", "KeyDown"}},
        {"edit 8 is dropped", {{EDIT_BUTTON_EVENT, 8}}, 0, 0, {"KeyDown"}},
        {"fn edit 8 is no bank", {{EDIT_BUTTON_EVENT, 8}}, 1, 0, {"KeyDown"}},
        {"edit -1 is dropped", {{EDIT_BUTTON_EVENT, -1}}, 1, 0, {"KeyDown"}},
        {"media 0", {{MEDIA_BUTTON_EVENT, 0}}, 0, 0, {"Slot 0 trigger", "KeyDown"}},
        {"media 15 of bank 2", {{MEDIA_BUTTON_EVENT, 15}}, 0, 2, {"Slot 47 trigger", "KeyDown"}},
        {"fn media selects", {{MEDIA_BUTTON_EVENT, 4}}, 1, 7, {"Slot 116 select", "KeyDown"}},
        {"media 16 is dropped", {{MEDIA_BUTTON_EVENT, 16}}, 0, 7, {"KeyDown"}},
        {"media 127 is dropped", {{MEDIA_BUTTON_EVENT, 127}}, 0, 0, {"KeyDown"}},
        {"media -128 is dropped", {{MEDIA_BUTTON_EVENT, -128}}, 0, 1, {"KeyDown"}},
        {"right", {{NAVIGATION_BUTTON_EVENT, NAVIGATION_BUTTON_RIGHT}}, 0, 0, {"NavigationEnter", "KeyDown"}},
        {"left", {{NAVIGATION_BUTTON_EVENT, NAVIGATION_BUTTON_LEFT}}, 0, 0, {"NavigationExit", "KeyDown"}},
        {"fn right", {{NAVIGATION_BUTTON_EVENT, NAVIGATION_BUTTON_RIGHT}}, 1, 0, {"Up 2", "KeyDown"}},
        {"fn left", {{NAVIGATION_BUTTON_EVENT, NAVIGATION_BUTTON_LEFT}}, 1, 0, {"Down 2", "KeyDown"}},
        {"navigation 2", {{NAVIGATION_BUTTON_EVENT, 2}}, 0, 0, {"KeyDown"}},
        {"encoders",
         {{ROTARY_EVENT, PRIMARY_ENCODER_CCW},
          {ROTARY_EVENT, PRIMARY_ENCODER_CW},
          {ROTARY_EVENT, SECONDARY_ENCODER_CCW},
          {ROTARY_EVENT, SECONDARY_ENCODER_CW}},
         0,
         0,
         {"NavigationUp", "NavigationDown", "NavigationAuxUp", "NavigationAuxDown", "KeyDown"}},
        {"fn encoders",
         {{ROTARY_EVENT, PRIMARY_ENCODER_CCW},
          {ROTARY_EVENT, PRIMARY_ENCODER_CW},
          {ROTARY_EVENT, SECONDARY_ENCODER_CCW},
          {ROTARY_EVENT, SECONDARY_ENCODER_CW}},
         1,
         0,
         {"Down 0", "Up 0", "Down 1", "Up 1", "KeyDown"}},
        {"rotary 4", {{ROTARY_EVENT, 4}}, 0, 0, {"KeyDown"}},
        {"unknown type 5", {{5, 0}}, 0, 0, {"KeyDown"}},
        {"unknown type 255", {{255, 1}}, 1, 0, {"KeyDown"}},
        {"first entry empty", {{NO_EVENT, 0}, {NO_EVENT, 0}, {NO_EVENT, 0}, {MEDIA_BUTTON_EVENT, 3}}, 0, 0,
         {"Slot 3 trigger"}},
        {"two media buttons in entry order", {{MEDIA_BUTTON_EVENT, 9}, {MEDIA_BUTTON_EVENT, 1}}, 0, 0,
         {"Slot 9 trigger", "Slot 1 trigger", "KeyDown"}},
        {"fn edit 3 then media 2 with bank 1", {{EDIT_BUTTON_EVENT, 3}, {MEDIA_BUTTON_EVENT, 2}}, 1, 1,
         {"Bank 3", "Slot 18 select", "KeyDown"}},
        {"all eight entries",
         {{MEDIA_BUTTON_EVENT, 0},
          {MEDIA_BUTTON_EVENT, 1},
          {MEDIA_BUTTON_EVENT, 2},
          {MEDIA_BUTTON_EVENT, 3},
          {MEDIA_BUTTON_EVENT, 4},
          {MEDIA_BUTTON_EVENT, 5},
          {MEDIA_BUTTON_EVENT, 6},
          {EDIT_BUTTON_EVENT, 7}},
         0,
         0,
         {"Slot 0 trigger", "Slot 1 trigger", "Slot 2 trigger", "Slot 3 trigger", "Slot 4 trigger", "Slot 5 trigger",
          "Slot 6 trigger", "Edit 7", "KeyDown"}},
    };
    connectQuietly();
    for (const auto& c : cases) {
        // The bank is set before the report is queued, since it is read while the entries are
        // mapped.
        registry.inputMappings().focusedBank = c.focusedBank;
        i2cFake.queueRead(BUS, PANEL, panelReport(c.entries, c.fn));
        // A full report that reads cleanly writes nothing to standard error.
        EXPECT_EQ(poll(), "") << c.name;
        EXPECT_EQ(recorder.take(), c.expected) << c.name;
    }
}

// The handler runs during publishing, before the second entry is mapped, so that entry uses bank
// 5: 5*16 + 1 = 81.
TEST_F(DeviceControllerTest, TheFocusedBankIsReadWhenEachEntryIsMapped)
{
    // A handler that moves the focus runs before the next entry is mapped.
    bus.subscribe<MediaSlotEvent>([this](const MediaSlotEvent&) { registry.inputMappings().focusedBank = 5; });
    connectQuietly();
    i2cFake.queueRead(BUS, PANEL, panelReport({{MEDIA_BUTTON_EVENT, 1}, {MEDIA_BUTTON_EVENT, 1}}));
    poll();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"Slot 1 trigger", "Slot 81 trigger", "KeyDown"}));
}

// Values are raw/1024, with 10 and below snapped to 0 and 1014 and above snapped to 1, e.g. 11
// gives 11/1024 = 0.0107421875. Each expected value is an exact binary fraction, so exact float
// equality holds.
TEST_F(DeviceControllerTest, AnalogInputsAreScaledAndSnappedAtEveryOffset)
{
    struct Case {
        uint16_t raw;
        float value;
    };
    const Case cases[] = {
        {0, 0.0f},           {10, 0.0f},          {11, 0.0107421875f}, {512, 0.5f},
        {1013, 0.9892578125f}, {1014, 1.0f},        {1023, 1.0f},        {65535, 1.0f},
    };
    connectQuietly();
    const Settings& settings = registry.settings();
    for (const auto& c : cases) {
        for (size_t k = 0; k < 4; ++k) {
            // The other inputs carry a value of their own, so a wrong offset shows.
            std::array<uint16_t, 4> analog = {256, 256, 256, 256};
            analog[k] = c.raw;
            i2cFake.queueRead(BUS, PANEL, panelReport({}, 0, analog));
            poll();
            const std::array<float, 4> values = {settings.analog0, settings.analog1, settings.analog2, settings.analog3};
            for (size_t other = 0; other < 4; ++other)
                EXPECT_EQ(values[other], other == k ? c.value : 0.25f) << "raw " << c.raw << " at input " << k;
        }
    }
    // Reports with analog values only publish no events, not even KeyDown.
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(DeviceControllerTest, AShortOrFailedReadPublishesNothingAndKeepsTheAnalogValues)
{
    connectQuietly();
    // A good report sets the analog values to 100/1024 through 400/1024, which the failures below
    // must leave in place.
    i2cFake.queueRead(BUS, PANEL, panelReport({}, 0, {100, 200, 300, 400}));
    poll();
    const std::vector<uint8_t> pressed = panelReport({{MEDIA_BUTTON_EVENT, 1}}, 0, {900, 900, 900, 900});
    // The first 24 bytes of a report: the high byte of the last analog value is missing.
    i2cFake.queueRead(BUS, PANEL, std::vector<uint8_t>(pressed.begin(), pressed.begin() + 24));
    i2cFake.queueReadError(BUS, PANEL, EREMOTEIO);

    // The short read starts a run of failures and is reported; the read error that follows is in
    // the same run and stays silent.
    EXPECT_EQ(poll(), "Failed to read from I2C device\n");
    EXPECT_EQ(poll(), "");
    // Nothing queued: the panel does not answer.
    EXPECT_EQ(poll(), "");

    EXPECT_TRUE(recorder.take().empty());
    const Settings& settings = registry.settings();
    // The values of the last full report are kept; the cut report's 900s never reach the settings.
    EXPECT_EQ(settings.analog0, 100.0f / 1024.0f);
    EXPECT_EQ(settings.analog3, 400.0f / 1024.0f);
}

TEST_F(DeviceControllerTest, APanelThatStopsAnsweringIsToldWhenItStartsAndWhenItEndsWithItsCount)
{
    connectQuietly();
    std::string told;
    // A pass rate of 60 for ten seconds without an answer.
    for (int pass = 0; pass < 600; ++pass)
        told += poll();
    // Six hundred failed polls give one message, at the start of the run.
    EXPECT_EQ(told, "Failed to read from I2C device\n");

    i2cFake.queueRead(BUS, PANEL, panelReport({{MEDIA_BUTTON_EVENT, 1}}));
    // The first good read ends the run, reports how many polls failed, and publishes its events as
    // usual.
    EXPECT_EQ(poll(), "Failed to read from I2C device ended, 600 times in all\n");
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"Slot 1 trigger", "KeyDown"}));
    i2cFake.queueRead(BUS, PANEL, panelReport({}));
    EXPECT_EQ(poll(), "");

    // The earlier run has ended, so the next failure starts a new run and is reported again.
    EXPECT_EQ(poll(), "Failed to read from I2C device\n") << "a new failure is told again";
    EXPECT_EQ(poll(), "");
    testing::internal::CaptureStderr();
    controller.disconnect();
    // Disconnecting while failures run reports the end and the count, two here.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to read from I2C device ended, 2 times in all\n")
        << "disconnecting ends it";
    // After disconnect, polls read nothing and so report nothing.
    EXPECT_EQ(poll(), "");
}

TEST_F(DeviceControllerTest, DisconnectedItDoesNoIoAtAll)
{
    // Before connect, this queued report must stay unread and publish nothing.
    i2cFake.queueRead(BUS, PANEL, panelReport({{MEDIA_BUTTON_EVENT, 1}}));
    EXPECT_EQ(poll(), "");
    controller.send(TarselDeviceState());
    connectQuietly();
    controller.disconnect();
    // Counts are taken after connect and disconnect so only the later poll, send and second
    // disconnect are measured.
    const int operations = i2cFake.operationCount();
    const size_t hardwareEvents = hardware.events().size();
    EXPECT_EQ(poll(), "");
    controller.send(TarselDeviceState());
    controller.disconnect();

    EXPECT_EQ(i2cFake.operationCount(), operations);
    EXPECT_EQ(hardware.events().size(), hardwareEvents);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_TRUE(i2cFake.writes().empty());
}

// Each send is compared with the last record written: state, changed, state gives three writes;
// each repeat gives none.
TEST_F(DeviceControllerTest, TheStateRecordIsWrittenOnlyWhenItChanges)
{
    connectQuietly();
    TarselDeviceState state;
    state.bank = 2;
    state.editButtons[1] = 1;
    controller.send(state);
    controller.send(state);
    TarselDeviceState changed = state;
    changed.mediaButtonsStates[4] = 7;
    controller.send(changed);
    controller.send(changed);
    controller.send(state);

    const auto writes = i2cFake.writes();
    ASSERT_EQ(writes.size(), 3u);
    const auto bytes = state.bytes();
    const auto changedBytes = changed.bytes();
    EXPECT_EQ(writes[0].bytes, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(writes[1].bytes, std::vector<uint8_t>(changedBytes.begin(), changedBytes.end()));
    EXPECT_EQ(writes[2].bytes, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(writes[0].address, PANEL);
}

// Two queued failures make the first two writes fail; a failed write does not count as sent, so
// the next send of the same state tries again, and after the third attempt succeeds the two
// remaining sends write nothing.
TEST_F(DeviceControllerTest, AFailedWriteIsSentAgainWithTheNextPass)
{
    connectQuietly();
    i2cFake.queueWriteFailure(BUS, PANEL, EREMOTEIO);
    i2cFake.queueWriteFailure(BUS, PANEL, 0, 20);
    const TarselDeviceState state;
    for (int pass = 0; pass < 5; ++pass)
        controller.send(state);

    const auto writes = i2cFake.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_FALSE(writes[0].succeeded);
    EXPECT_FALSE(writes[1].succeeded);
    EXPECT_TRUE(writes[2].succeeded);
    for (const auto& write : writes)
        EXPECT_EQ(write.bytes.size(), TarselDeviceState::SIZE);
}

TEST_F(DeviceControllerTest, AReconnectedPanelGetsItsStateAtOnce)
{
    const TarselDeviceState state;
    // Without a panel the hash is still taken.
    controller.send(state);
    EXPECT_EQ(i2cFake.operationCount(), 0);
    connectQuietly();
    controller.send(state);
    controller.disconnect();
    connectQuietly();
    controller.send(state);
    controller.send(state);

    // Two writes: after each connect the next send writes even an unchanged state, and the
    // repeated send after the second connect writes nothing.
    EXPECT_EQ(i2cFake.writes().size(), 2u);
}

TEST_F(DeviceControllerTest, ConnectReportsEachOutcome)
{
    struct Case {
        const char* name;
        std::set<int> chips;
        bool busExists;
        bool panelAnswers;
        bool connected;
        std::string out;
        std::string err;
        bool isProVersion;
    };
    const std::string serial = "Failed to open Serial Connection, trying I2C...\n";
    // isProVersion is false only where the GPIO chip opens and the bus does not.
    const Case cases[] = {
        {"panel", {0}, true, true, true, serial + "Connected to Tarsel-Device via I2C.\n", "", true},
        {"no gpio chip", {}, true, true, false, serial + "Failed to open I2C, using standard keyboard mode.\n",
         "Failed to open gpiochip\n", true},
        {"no I2C bus", {0}, false, false, false, serial + "Failed to open I2C, using standard keyboard mode.\n", "",
         false},
        // I2C_SLAVE takes any address: a missing panel shows only when it is read.
        {"bus without a panel", {0}, true, false, true, serial + "Connected to Tarsel-Device via I2C.\n", "", true},
    };
    for (const auto& c : cases) {
        Registry caseRegistry(Registry::Options{.readAccessPoint = false});
        EventBus caseBus;
        FakeI2c fake;
        // Without an answering panel, a device is put at 0x50 so the bus exists but nothing sits
        // at 0x08.
        if (c.busExists)
            fake.addDevice(BUS, c.panelAnswers ? PANEL : 0x50);
        platform::HwioI2c caseI2c(fake);
        HwioRecorder caseHardware;
        platform::HwioGpio caseGpio(std::make_unique<FakeGpioBackend>(caseHardware, c.chips));
        {
            DeviceController caseController(caseBus, caseRegistry, caseI2c, caseGpio);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_EQ(caseController.connect("/dev/ttyACM0"), c.connected) << c.name;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.name;
            EXPECT_EQ(caseRegistry.settings().isProVersion, c.isProVersion) << c.name;
        }
        // Whatever was opened is closed again by the destructor.
        EXPECT_EQ(fake.openDescriptorCount(), 0) << c.name;
        // Opens add one and closes subtract one, so zero means each opened chip was closed again.
        int chipOpens = 0;
        for (const auto& event : caseHardware.events())
            chipOpens += event.kind == HwioEvent::ChipOpen ? 1 : event.kind == HwioEvent::ChipClose ? -1 : 0;
        EXPECT_EQ(chipOpens, 0) << c.name;
    }
}

TEST_F(DeviceControllerTest, ConnectingTwiceKeepsOneLink)
{
    connectQuietly();
    connectQuietly();
    // The second connect opens no second descriptor.
    EXPECT_EQ(i2cFake.openDescriptorCount(), 1);
    controller.disconnect();
    EXPECT_EQ(i2cFake.openDescriptorCount(), 0);
}

TEST(DeviceControllerRealHardwareTest, ConnectOnThisMachineReportsWhatItFound)
{
    if (std::filesystem::exists("/dev/gpiochip0") && std::filesystem::exists("/dev/i2c-1"))
        GTEST_SKIP() << "an I2C bus is present; whether a panel answers cannot be known here";
    Registry registry{Registry::Options{.readAccessPoint = false}};
    EventBus bus;
    // Built without fakes, so connect probes this machine's devices.
    DeviceController controller(bus, registry);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(controller.connect("/dev/ttyACM0"));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "Failed to open Serial Connection, trying I2C...\nFailed to open I2C, using standard keyboard mode.\n");
    const bool hasChip = std::filesystem::exists("/dev/gpiochip0");
    EXPECT_EQ(err, hasChip ? "" : "Failed to open gpiochip\n");
    // isProVersion follows only the chip, as in the fake cases without a bus.
    EXPECT_EQ(registry.settings().isProVersion, !hasChip);
    // Not connected: polls do nothing.
    testing::internal::CaptureStderr();
    // A controller that failed to connect reads nothing and so reports no failure.
    controller.requestTarselDeviceBuffer();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
